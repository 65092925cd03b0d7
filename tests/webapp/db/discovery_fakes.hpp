#pragma once
// Stand-ins for discovery tests: a library whose scan, models and opened serials a test sets and
// which records what the registry asks of it, and a measurement entry that records its stop.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../../library/fake_instrument.hpp"
#include "entry_fakes.hpp"
#include "library/loader.hpp"
#include "tests/webapp/db/fake_measurement.hpp"
#include "webapp/db/measurement_entry.hpp"
#include "webapp/db/quolvar_entry.hpp"
#include "webapp/db/qvdb.hpp"

namespace qv::db::testing {

// An instrument with inputs 1 and 2 whose reads at construction can be made to fail.
class ScriptedInstrument : public RecordingInstrument {
 public:
  explicit ScriptedInstrument(std::string librarySerial)
      : RecordingInstrument(librarySerial, "Quolvar Summit", lib::QV_CHANNEL_NUMBER_SCHEME_ONE,
                            {-2, -1, 1, 2}),
        librarySerial(std::move(librarySerial)) {}
  std::string getSerial() override {
    if (failSerial) throw RuntimeError("the serial could not be read");
    return RecordingInstrument::getSerial();
  }
  int getChannelNumberScheme() override {
    if (failScheme) throw RuntimeError("the numbering scheme could not be read");
    return RecordingInstrument::getChannelNumberScheme();
  }

  const std::string librarySerial;
  bool failSerial = false;
  bool failScheme = false;
};

// A virtual instrument that refuses its replay speed, so no entry can be built around it.
class SpeedlessVirtual : public lib::testing::FakeVirtualInstrument {
 public:
  using FakeVirtualInstrument::FakeVirtualInstrument;
  void setReplaySpeed(double) override { throw RuntimeError("no replay speed"); }
};

class ScriptedLibrary : public lib::Library {
 public:
  struct Opening {
    std::string serial;
    lib::Resolution resolution;
  };

  std::string className() const override { return "ScriptedLibrary"; }
  std::string getVersion() override { return "2.6.0"; }
  std::vector<std::string> scanQuolvar() override {
    ++scans;
    return found;
  }
  std::string getQuolvarModel(const std::string& serial) override {
    modelAsks.push_back(serial);
    if (unnamed.count(serial)) throw ValueError("no model for " + serial);
    return "Model of " + serial;
  }
  // The object reports librarySerials[serial] when set, else the serial asked for.
  std::unique_ptr<lib::Instrument> createQuolvar(const std::string& serial,
                                                 lib::Resolution resolution) override {
    opened.push_back({serial, resolution});
    if (refuseOpen || refuseSerials.count(serial)) throw RuntimeError("the device is busy");
    if (refuseResolutions.count(resolution)) throw RuntimeError("the resolution is not offered");
    const auto scripted = librarySerials.find(serial);
    auto object =
        std::make_unique<ScriptedInstrument>(scripted == librarySerials.end() ? serial : scripted->second);
    object->failSerial = failSerial;
    object->failScheme = failScheme;
    lastOpened = object.get();
    return object;
  }
  std::unique_ptr<lib::VirtualInstrument> createQuolvarVirtual() override {
    ++virtualsMade;
    if (refuseVirtual) throw RuntimeError("no replay available");
    if (refuseReplaySpeed) return std::make_unique<SpeedlessVirtual>("virtual");
    return std::make_unique<lib::testing::FakeVirtualInstrument>("virtual");
  }
  bool freeQuolvar(lib::Instrument& instrument) override {
    auto* scripted = dynamic_cast<ScriptedInstrument*>(&instrument);
    const std::string serial = scripted ? scripted->librarySerial : instrument.getSerial();
    if (refuseFree.count(serial)) return false;
    freed.push_back(serial);
    return true;
  }
  const lib::MeasurementConstructor* findMeasurementClass(std::string_view) override { return nullptr; }
  void setFrontend(int) override {}
  void setUsageStatisticsStatus(int) override {}
  lib::UsageStatisticsStatus getUsageStatisticsStatus() override {
    return lib::UsageStatisticsStatus::Disabled;
  }
  void setLogger(lib::LogCallback) override {}

  std::vector<std::string> found;
  std::map<std::string, std::string> librarySerials;
  bool refuseOpen = false;
  bool failSerial = false;
  bool failScheme = false;
  std::set<std::string> refuseFree;
  std::set<std::string> unnamed;  // serials whose model cannot be had

  bool refuseReplaySpeed = false;
  bool refuseVirtual = false;
  std::set<std::string> refuseSerials;
  std::set<lib::Resolution> refuseResolutions;

  int scans = 0;
  int virtualsMade = 0;
  std::vector<std::string> modelAsks;
  std::vector<Opening> opened;
  std::vector<std::string> freed;
  ScriptedInstrument* lastOpened = nullptr;
};

// Makes a library the instrument library for the life of the object.
struct InstalledLibrary {
  explicit InstalledLibrary(lib::Library& library) { lib::setInstrumentLibrary(&library); }
  ~InstalledLibrary() { lib::setInstrumentLibrary(nullptr); }
};

// A registry over a ScriptedLibrary, with empty lists before and after.
class DiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override { clearLists(); }
  void TearDown() override { clearLists(); }
  void clearLists() {
    db.getMeasurements().clear();
    db.getQuolvars().clear();
  }
  FakeMeasurementObject& addMeasurement(const std::string& label, const std::string& quolvarId,
                                        const std::string& pyClassName = "Histogram") {
    return measurements.add(label, quolvarId, pyClassName);
  }
  std::vector<std::string> quolvarIds() {
    std::vector<std::string> out;
    for (const auto& entry : db.getQuolvars()) out.push_back(entry->id());
    return out;
  }
  // The labels of the registered measurements, in order.
  std::vector<std::string> measurementIds() { return measurements.labels(); }
  static std::vector<std::string> idsOf(const Value& scan) {
    std::vector<std::string> out;
    for (const auto& element : scan) out.push_back(element.at("id").get<std::string>());
    return out;
  }

  ScriptedLibrary library;
  InstalledLibrary installed{library};
  QVDB db{library};
  std::vector<std::string> stops;
  FakeMeasurements measurements{library, &stops};
};

}  // namespace qv::db::testing
