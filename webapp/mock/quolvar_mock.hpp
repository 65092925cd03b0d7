#pragma once
// The simulated instrument library "QuolvarMock": six fixed serials play the connected
// instruments; opening one takes its serial out of the free list, freeing puts it back last.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "library/quolvar.hpp"

namespace qv::mock {

class MockLibrary : public lib::Library {
 public:
  static const Api& classApi();
  const Api& api() const override { return classApi(); }
  std::string className() const override { return "QuolvarMock"; }

  std::string getVersion() override { return "2.6.0-43-g6e22e22"; }
  std::vector<std::string> scanQuolvar() override { return connectedSerials_; }
  std::string getQuolvarModel(const std::string& serial) override;
  std::string getQuolvarInternalModel(const std::string& serial);

  // An empty serial opens the first free serial; opening a serial that is not free (or twice)
  // is allowed. ValueError for a serial too short to classify, RuntimeError when none is free.
  std::unique_ptr<lib::Instrument> createQuolvar(const std::string& serial,
                                                 lib::Resolution resolution) override;
  std::unique_ptr<lib::VirtualInstrument> createQuolvarVirtual() override;
  // Puts a physical instrument's serial back at the end of the free list (repeats included);
  // replay instruments were never in it. Always true.
  bool freeQuolvar(lib::Instrument& instrument) override;
  // The nine simulated measurement classes; "HistogramLogBins" and "Histogram2D" are not simulated.
  const lib::MeasurementConstructor* findMeasurementClass(std::string_view name) override;

  // Recorded only: nothing here reports usage or log messages.
  void setFrontend(int kind) override { frontend_ = kind; }
  int frontend() const { return frontend_; }
  void setUsageStatisticsStatus(int status) override;
  lib::UsageStatisticsStatus getUsageStatisticsStatus() override { return usageStatus_; }
  void setLogger(lib::LogCallback callback) override { logCallback_ = std::move(callback); }
  // The sample time-tag files a replay instrument can play: [{"name", "file"}] by name, from the
  // samples folder beside the program (empty when there is none).
  Value getReplaySamples();

 private:
  std::vector<std::string> connectedSerials_ = {"0000c0", "0001c0", "0002c0", "1000c1", "1001c1", "1002c1"};
  int frontend_ = lib::FrontendType_Undefined;
  lib::UsageStatisticsStatus usageStatus_ = lib::UsageStatisticsStatus::Disabled;
  lib::LogCallback logCallback_;
};

// The .h5 files of that folder, by name; an empty list for a missing folder.
Value replaySamplesIn(const std::filesystem::path& folder);

// The process-wide module object; its free list lives as long as the process.
MockLibrary& mockLibrary();

}  // namespace qv::mock
