// The stand-in instrument library: what the program talks to where no vendor library is
// installed. No hardware is attached, so scans are empty and opening an instrument fails;
// virtual instruments (without replay), versions, the log callback, the front-end kind and the
// usage-statistics status work.
//
// It implements only the typed members; the by-name tables of the interface classes belong to
// the program that loads it.
#include <atomic>
#include <mutex>
#include <string>

#include "library/backend/standin_virtual.hpp"
#include "library/quolvar.hpp"

namespace qv::lib {
namespace {

class StandInLibrary final : public Library {
 public:
  std::string className() const override { return "Quolvar"; }

  std::string getVersion() override { return "1.0.0-0-gstandin"; }

  std::vector<std::string> scanQuolvar() override { return {}; }

  std::string getQuolvarModel(const std::string& serial) override { fail(noInstrument(serial)); }

  std::unique_ptr<Instrument> createQuolvar(const std::string& serial, Resolution) override {
    fail(noInstrument(serial));
  }

  std::unique_ptr<VirtualInstrument> createQuolvarVirtual() override {
    return std::make_unique<StandInVirtual>();
  }

  // Only virtual instruments can have been opened here.
  bool freeQuolvar(Instrument& instrument) override {
    return dynamic_cast<StandInVirtual*>(&instrument) != nullptr;
  }

  // The library's measurement classes exist, but every one needs hardware to run on.
  const MeasurementConstructor* findMeasurementClass(std::string_view name) override {
    static const char* const kClasses[] = {
        "Countrate", "Counter", "CountBetweenMarkers", "TimeDifferences", "Histogram", "Correlation", "Flim",
        "StartStop", "Scope",   "HistogramLogBins",    "Histogram2D"};
    for (const char* known : kClasses) {
      if (name == known) return &needsHardware_;
    }
    return nullptr;
  }

  // Nothing here depends on the front-end kind; it is only noted in the library's log.
  void setFrontend(int kind) override {
    report(LOGGER_INFO, "Front-end kind set to " + std::to_string(kind));
  }

  void setUsageStatisticsStatus(int status) override {
    if (status < static_cast<int>(UsageStatisticsStatus::Disabled) ||
        status > static_cast<int>(UsageStatisticsStatus::CollectingAndUploading)) {
      throw ValueError("Invalid usage statistics status: " + std::to_string(status));
    }
    usageStatus_ = status;
  }

  UsageStatisticsStatus getUsageStatisticsStatus() override {
    return static_cast<UsageStatisticsStatus>(usageStatus_.load());
  }

  void setLogger(LogCallback callback) override {
    std::lock_guard lock(loggerMutex_);
    logger_ = std::move(callback);
  }

 private:
  static std::string noInstrument(const std::string& serial) {
    if (serial.empty()) return "No Quolvar instrument attached";
    return "No Quolvar instrument with serial '" + serial + "' attached";
  }

  // Reports the error through the log callback, as a real library does, then raises it.
  [[noreturn]] void fail(const std::string& message) {
    report(LOGGER_ERROR, message);
    throw Error(message);
  }

  // The callback runs outside the lock, so it may call back into the library.
  void report(int level, const std::string& message) {
    LogCallback callback;
    {
      std::lock_guard lock(loggerMutex_);
      callback = logger_;
    }
    if (callback) callback(level, message);
  }

  MeasurementConstructor needsHardware_ = [this](Instrument&, const Call&) -> std::unique_ptr<Measurement> {
    fail("Measurements need an attached Quolvar instrument; the stand-in instrument library has none");
  };

  // Nothing is collected here, so the status starts disabled.
  std::atomic<int> usageStatus_{static_cast<int>(UsageStatisticsStatus::Disabled)};
  std::mutex loggerMutex_;
  LogCallback logger_;
};

}  // namespace
}  // namespace qv::lib

extern "C" qv::lib::Library* quolvar_library() {
  static qv::lib::StandInLibrary library;
  return &library;
}
