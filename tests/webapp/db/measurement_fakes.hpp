#pragma once
// A library whose measurement classes are scripted: each object hands out the data the test
// put there and records how it was built, so the entry's own rules can be checked exactly.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "entry_fakes.hpp"
#include "registry_fakes.hpp"
#include "webapp/db/measurement_entry.hpp"

namespace qv::db::testing {

class ScriptedMeasurement : public lib::Measurement {
 public:
  explicit ScriptedMeasurement(Call made) : made(std::move(made)) {}

  static const Api& classApi() {
    using S = ScriptedMeasurement;
    static const Api api = Api(lib::Measurement::classApi())
                               .def("getIndex", &S::getIndex)
                               .def("getBinEdges", &S::getIndex)
                               .def("ready", &S::ready)
                               .def("getCounts", &S::ready)
                               .def("getIndex_1", &S::getIndex)
                               .def("getIndex_2", &S::getIndex)
                               .def("getWindowSize", &S::getWindowSize)
                               .def("getDataNormalized", &S::getDataNormalized)
                               .def("getDataNormalizedCountsPerPs", &S::getCountsPerPs)
                               .def("getDataNormalizedG2", &S::getG2);
    return api;
  }
  const Api& api() const override { return classApi(); }
  std::string className() const override { return "Scripted"; }

  void start() override { running = true; }
  void stop() override { running = false; }
  void clear() override { ++clears; }
  void startFor(std::int64_t, bool) override {}
  bool isRunning() override { return running; }
  Value getData() override { return data; }
  std::vector<int> getIndex() { return {0, 10, 20}; }
  Value ready() { return nullptr; }
  Value getWindowSize() { return windowSize; }
  Value getDataNormalized() { return normalized; }
  Value getCountsPerPs() { return Value("counts per ps"); }
  Value getG2() { return Value("g2"); }

  Call made;
  bool running = true;
  int clears = 0;
  Value data = Value::array({1, 2, 3});
  Value normalized = Value::array();
  Value windowSize = 100;
};

class MeasurementLibrary : public FakeLibrary {
 public:
  const lib::MeasurementConstructor* findMeasurementClass(std::string_view name) override {
    if (!classes.count(std::string(name))) return nullptr;
    return &construct_;
  }

  // The classes the library offers: the eleven of the option table and one more it does not list.
  std::set<std::string> classes = {
      "Countrate", "Counter", "CountBetweenMarkers", "TimeDifferences", "Histogram",   "Correlation", "Flim",
      "StartStop", "Scope",   "HistogramLogBins",    "Histogram2D",     "Coincidences"};
  bool refuse = false;
  ScriptedMeasurement* last = nullptr;

 private:
  lib::MeasurementConstructor construct_ = [this](lib::Instrument&, const Call& call) {
    if (refuse) throw ValueError("the constructor refused its arguments");
    auto object = std::make_unique<ScriptedMeasurement>(call);
    last = object.get();
    return std::unique_ptr<lib::Measurement>(std::move(object));
  };
};

// A registry over a MeasurementLibrary with the instrument "0001c0" open.
class MeasurementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lib::setInstrumentLibrary(&library);
    clear();
    auto entry = std::make_unique<FakeQuolvar>(library, "0001c0");
    db.getQuolvars().push_back(std::move(entry));
  }
  void TearDown() override {
    clear();
    lib::setInstrumentLibrary(nullptr);
  }
  void clear() {
    db.getMeasurements().clear();
    db.getQuolvars().clear();
  }

  // Creates and returns the entry; the object is library.last.
  MeasurementEntry& create(const std::string& className, const Value& extra = Value::array(),
                           const Value& init = Value::array(), const Value& read = Value::object(),
                           const Value& json = Value::object(), bool fromReset = false) {
    const Value answer = db.createMeasurement("0001c0", className, Value::array(), Value::object(), init,
                                              extra, read, json, fromReset);
    return *db.getMeasurementById(answer.at(0));
  }

  MeasurementLibrary library;
  QVDB db{library};
};

// Records of the current layout: {"pyVarName", "value"}.
inline Value compact(std::initializer_list<std::pair<const char*, Value>> records) {
  Value out = Value::array();
  for (const auto& [name, value] : records) out.push_back(Value{{"pyVarName", name}, {"value", value}});
  return out;
}

}  // namespace qv::db::testing
