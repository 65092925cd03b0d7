#pragma once
// Registry and instrument-entry tests put real measurement entries around a library measurement
// object of their own: it records its stops under a label (or refuses them), and its "echo"
// answers what arrived, so a test sees what the dispatch passed on.
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "webapp/db/measurement_entry.hpp"
#include "webapp/db/quolvar_all.hpp"
#include "webapp/db/qvdb.hpp"

namespace qv::db::testing {

class FakeMeasurementObject : public lib::Measurement {
 public:
  FakeMeasurementObject(std::string label, std::vector<std::string>* stops)
      : label(std::move(label)), stops_(stops) {}

  static const Api& classApi() {
    static const Api api = Api(lib::Measurement::classApi())
                               .defRaw("echo", &FakeMeasurementObject::echo)
                               .def("getIndex", &FakeMeasurementObject::getIndex);
    return api;
  }
  const Api& api() const override { return classApi(); }
  std::string className() const override { return "FakeMeasurement"; }

  void start() override { running = true; }
  void stop() override {
    if (refuseStop) throw RuntimeError("measurement " + label + " did not stop");
    running = false;
    if (stops_) stops_->push_back(label);
  }
  void clear() override { ++clears; }
  void startFor(std::int64_t, bool) override {}
  bool isRunning() override {
    if (refuseIsRunning) throw KeyError("running");
    return running;
  }
  Value getData() override { return data; }
  std::vector<int> getIndex() { return {0, 1, 2}; }
  Value echo(const Call& call) { return Value{{"args", call.args}, {"kwargs", call.kwargs}}; }

  std::string label;
  bool refuseStop = false;
  bool refuseIsRunning = false;
  bool running = true;
  int clears = 0;
  Value data = Value::array({1, 2, 3});

 private:
  std::vector<std::string>* stops_;
};

// An instrument entry that is not registered: measurements of an instrument the test never opened.
class DetachedQuolvar : public QuolvarAll {
 public:
  DetachedQuolvar(lib::Library& library, const std::string& id) : QuolvarAll("QuolvarEntry", library) {
    id_ = id;
  }
  const Api& api() const override { return QuolvarAll::classApi(); }
  std::string className() const override { return "QuolvarEntry"; }
  Value getSettings() override { return Value{{"id", id_}}; }
};

// Measurement entries over fake objects, on registered instruments or on detached ones.
class FakeMeasurements {
 public:
  // `library` is the registry's: the lists it reaches are the class-wide ones.
  explicit FakeMeasurements(lib::Library& library, std::vector<std::string>* stops = nullptr)
      : library_(library), stops_(stops) {}

  FakeMeasurementObject& add(const std::string& label, const std::string& quolvarId,
                             const std::string& pyClassName = "Histogram") {
    auto object = std::make_unique<FakeMeasurementObject>(label, stops_);
    FakeMeasurementObject& ref = *object;
    QVDB db(library_);
    db.addMeasurementEntry(std::make_unique<MeasurementEntry>(std::move(object), quolvar(quolvarId),
                                                              pyClassName, Value::array(), Value::array(),
                                                              Value::object(), Value::object()));
    return ref;
  }
  // The label of an entry's object.
  static const std::string& labelOf(MeasurementEntry& entry) {
    return static_cast<FakeMeasurementObject&>(entry.getMeasurementObject()).label;
  }
  // The registered entry whose object carries the label.
  MeasurementEntry& entry(const std::string& label) {
    for (const auto& m : QVDB(library_).getMeasurements()) {
      if (labelOf(*m) == label) return *m;
    }
    throw Error("no measurement labelled " + label);
  }
  std::vector<std::string> labels() {
    std::vector<std::string> out;
    for (const auto& m : QVDB(library_).getMeasurements()) out.push_back(labelOf(*m));
    return out;
  }

 private:
  QuolvarAll& quolvar(const std::string& id) {
    for (const auto& q : QVDB(library_).getQuolvars()) {
      if (q->id() == id) return *q;
    }
    for (const auto& q : detached_) {
      if (q->id() == id) return *q;
    }
    return *detached_.emplace_back(std::make_unique<DetachedQuolvar>(library_, id));
  }

  lib::Library& library_;
  std::vector<std::string>* stops_;
  std::vector<std::unique_ptr<DetachedQuolvar>> detached_;
};

}  // namespace qv::db::testing
