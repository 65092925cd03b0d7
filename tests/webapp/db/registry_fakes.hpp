#pragma once
// Small stand-ins for the registry's neighbours: a library, an instrument object, instrument
// and measurement entries, and a log file the tests read back.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "../../library/fake_instrument.hpp"
#include "core/log.hpp"
#include "library/loader.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/webapp/db/fake_measurement.hpp"
#include "webapp/db/measurement_entry.hpp"
#include "webapp/db/quolvar_all.hpp"
#include "webapp/db/qvdb.hpp"

namespace qv::db::testing {

using qv::testing::LogCapture;

using lib::testing::FakeInstrument;

class FakeLibrary : public lib::Library {
 public:
  std::string className() const override { return "FakeLibrary"; }

  std::string getVersion() override { return version; }
  std::vector<std::string> scanQuolvar() override { return {"0001c0"}; }
  std::string getQuolvarModel(const std::string& serial) override { throw Error("unknown serial " + serial); }
  std::unique_ptr<lib::Instrument> createQuolvar(const std::string&, lib::Resolution) override {
    throw Error("cannot open");
  }
  std::unique_ptr<lib::VirtualInstrument> createQuolvarVirtual() override { throw Error("cannot create"); }
  bool freeQuolvar(lib::Instrument& instrument) override {
    auto& fake = static_cast<FakeInstrument&>(instrument);
    if (fake.releasable) freed.push_back(fake.getSerial());
    return fake.releasable;
  }
  void setFrontend(int kind) override {
    if (refuseFrontend) throw RuntimeError("front-end refused");
    frontends.push_back(kind);
  }
  void setUsageStatisticsStatus(int status) override { usageStatus = status; }
  lib::UsageStatisticsStatus getUsageStatisticsStatus() override {
    return static_cast<lib::UsageStatisticsStatus>(usageStatus);
  }
  void setLogger(lib::LogCallback callback) override { logCallback = std::move(callback); }
  const lib::MeasurementConstructor* findMeasurementClass(std::string_view) override { return nullptr; }

  std::string version = "2.6.0-43-g6e22e22";
  std::vector<int> frontends;
  bool refuseFrontend = false;
  int usageStatus = 1;
  std::vector<std::string> freed;
  lib::LogCallback logCallback;
};

// An instrument entry over a FakeInstrument. Its own operations: "getName", and "describe",
// whose inner lookup of a missing name lets FunctionNotFound escape.
class FakeQuolvar : public QuolvarAll {
 public:
  FakeQuolvar(lib::Library& library, std::string id, bool releasable = true)
      : QuolvarAll("QuolvarEntry", library), id_(std::move(id)), instrument_(id_, releasable) {}

  static const Api& classApi() {
    static const Api api = Api(DatabaseEntity::classApi())
                               .def("getName", &FakeQuolvar::getName)
                               .def("getTriggerLevel", &FakeQuolvar::describe, {arg("channel")});
    return api;
  }
  const Api& api() const override { return classApi(); }
  std::string className() const override { return "QuolvarEntry"; }
  std::string repr() const override { return "QV(" + id_ + ")"; }

  const std::string& id() const override { return id_; }
  Value getSettings() override { return Value{{"id", id_}}; }
  lib::Instrument& getQuolvar() override { return instrument_; }
  Value runFunctionByName(std::string_view name, const Call& call) override {
    return runObjectsFunctionOrOverriden(&instrument_, name, call);
  }

  std::string getName() { return "Quolvar " + id_; }
  // Overrides the library's getTriggerLevel, but only through a lookup that fails.
  Value describe(int channel) { return runObjectsFunction(*this, "noSuchHelper", Call{}); }

  FakeInstrument& instrument() { return instrument_; }

 private:
  std::string id_;
  FakeInstrument instrument_;
};

// Registries over a FakeLibrary, also the instrument library, with empty lists before and after.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lib::setInstrumentLibrary(&library);
    clearLists();
    library.frontends.clear();  // left by the registry objects the fixture made
  }
  void TearDown() override {
    clearLists();
    lib::setInstrumentLibrary(nullptr);
  }
  void clearLists() {
    QVDB db(library);
    db.getMeasurements().clear();
    db.getQuolvars().clear();
  }
  FakeQuolvar& addQuolvar(const std::string& id, bool releasable = true) {
    auto entry = std::make_unique<FakeQuolvar>(library, id, releasable);
    auto& ref = *entry;
    QVDB(library).getQuolvars().push_back(std::move(entry));
    return ref;
  }
  FakeMeasurementObject& addMeasurement(const std::string& label, const std::string& quolvarId) {
    return measurements.add(label, quolvarId);
  }
  std::vector<std::string> quolvarIds() {
    std::vector<std::string> out;
    for (const auto& entry : QVDB(library).getQuolvars()) out.push_back(entry->id());
    return out;
  }

  FakeLibrary library;
  FakeMeasurements measurements{library};
};

}  // namespace qv::db::testing
