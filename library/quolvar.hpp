#pragma once
// What the system needs of the instrument library: constants, the module, instrument objects
// and measurement objects. Every library object answers operations by name through its Api;
// the typed members are what the registry and the entries call directly.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/api.hpp"

namespace qv::lib {

inline constexpr int CHANNEL_UNUSED = -134217728;
inline constexpr int QV_CHANNEL_NUMBER_SCHEME_AUTO = 0;
inline constexpr int QV_CHANNEL_NUMBER_SCHEME_ZERO = 1;
inline constexpr int QV_CHANNEL_NUMBER_SCHEME_ONE = 2;

enum class Resolution : int { Standard = 0, HighResA = 1, HighResB = 2, HighResC = 3 };
enum FrontendType : int { FrontendType_Undefined = 0, FrontendType_WebApp = 1 };
enum class UsageStatisticsStatus : int { Disabled = 0, Collecting = 1, CollectingAndUploading = 2 };

inline constexpr int LOGGER_INFO = 20;
inline constexpr int LOGGER_WARNING = 30;
inline constexpr int LOGGER_ERROR = 40;

// The library calls it with (level number, message) for each message; it may do so from
// any thread.
using LogCallback = std::function<void(int level, const std::string& message)>;

struct SoftwareClockState {
  bool enabled = false;
  bool is_locked = false;
  double period_error = 0.0;
  double phase_error_estimation = 0.0;
  std::int64_t error_counter = 0;
  Value toJson() const;
};

class Instrument : public Dispatchable {
 public:
  static const Api& classApi();
  const Api& api() const override { return classApi(); }
  std::string className() const override { return "Quolvar"; }

  virtual std::string getSerial() = 0;
  virtual std::string getModel() = 0;
  // JSON structure; holds at least "resolution" and "firmware version".
  virtual Value getConfiguration() = 0;
  virtual std::vector<int> getChannelList() = 0;
  virtual int getChannelNumberScheme() = 0;
  virtual int getInvertedChannel(int channel) = 0;
  virtual std::vector<double> getDACRange() = 0;
  virtual std::int64_t getPsPerClock() = 0;

  virtual bool getTestSignal(int channel) = 0;
  virtual void setTestSignal(int channel, bool enabled) = 0;
  virtual double getTriggerLevel(int channel) = 0;
  virtual void setTriggerLevel(int channel, double volts) = 0;
  virtual std::int64_t getDeadtime(int channel) = 0;
  virtual void setDeadtime(int channel, std::int64_t picoseconds) = 0;
  virtual std::int64_t getInputDelay(int channel) = 0;
  virtual void setInputDelay(int channel, std::int64_t picoseconds) = 0;
  virtual std::int64_t getEventDivider(int channel) = 0;
  virtual void setEventDivider(int channel, std::int64_t divider) = 0;

  virtual void setConditionalFilter(std::vector<int> trigger, std::vector<int> filtered) = 0;
  virtual std::vector<int> getConditionalFilterTrigger() = 0;
  virtual std::vector<int> getConditionalFilterFiltered() = 0;
  virtual std::int64_t getOverflows() = 0;

  virtual void setSoftwareClock(int inputChannel, double inputFrequency, std::int64_t averagingPeriods) = 0;
  virtual void disableSoftwareClock() = 0;
  virtual SoftwareClockState getSoftwareClockState() = 0;

  virtual void startServer(int accessMode, std::vector<int> channels, int port) = 0;
  virtual void stopServer() = 0;

 private:
  // getDACRange by name: whole numbers as integers, so a range reads [0, 2.5] as it is given.
  Value dacRangeByName();
};

// Replays recorded time tags as if they came from an instrument.
class VirtualInstrument : public Instrument {
 public:
  static const Api& classApi();
  const Api& api() const override { return classApi(); }
  std::string className() const override { return "QuolvarVirtual"; }

  virtual void setReplaySpeed(double speed) = 0;
  virtual double getReplaySpeed() = 0;
  // Queues a recorded file (or replaces the queue) and answers the replay's id; begin and
  // duration in picoseconds, a negative duration for the whole file.
  virtual std::int64_t replay(const std::string& file, std::int64_t begin, std::int64_t duration,
                              bool queue) = 0;
  // Ends the running replay and empties the queue.
  virtual void stop() = 0;
  // Stops, and starts the virtual time over.
  virtual void reset() = 0;
  // True once the replay of that id (0: every queued one) is done; false when the time-out
  // (milliseconds, negative: none) runs out first.
  virtual bool waitForCompletion(std::int64_t id, std::int64_t timeout) = 0;
};

class Measurement : public Dispatchable {
 public:
  static const Api& classApi();
  const Api& api() const override { return classApi(); }

  virtual void start() = 0;
  virtual void stop() = 0;
  virtual void clear() = 0;
  virtual void startFor(std::int64_t durationPs, bool clear) = 0;
  virtual bool isRunning() = 0;
  virtual Value getData() = 0;
};

// A measurement class of the library: makes an object, already acquiring, from the instrument
// object and the call's positional and named constructor arguments. A class may describe its
// parameters (after the instrument): their names and defaults, and how a call binds to them.
class MeasurementConstructor {
 public:
  using Make = std::function<std::unique_ptr<Measurement>(Instrument&, const Call&)>;
  // The call's arguments, one per parameter in order, converted as the constructor converts
  // them; the constructor's TypeError or ValueError when the call does not fit.
  using Bind = std::function<std::vector<Value>(const Call&)>;

  template <class F>
  requires std::is_invocable_r_v<std::unique_ptr<Measurement>, F&, Instrument&, const Call&>
  MeasurementConstructor(F make)  // NOLINT(implicit): a bare constructor describes nothing
      : make_(std::move(make)) {}
  MeasurementConstructor(Make make, std::vector<Param> params, Bind bind)
      : make_(std::move(make)), params_(std::move(params)), bind_(std::move(bind)) {}

  std::unique_ptr<Measurement> operator()(Instrument& instrument, const Call& call) const {
    return make_(instrument, call);
  }
  // Empty when the class does not describe its parameters.
  const std::vector<Param>& params() const { return params_; }
  // Without a description: the positional arguments as they are (named ones cannot be placed).
  std::vector<Value> bind(const Call& call) const;

 private:
  Make make_;
  std::vector<Param> params_;
  Bind bind_;
};

// The library module: functions reached by name, plus the typed ones the registry uses.
class Library : public Dispatchable {
 public:
  static const Api& classApi();
  const Api& api() const override { return classApi(); }

  virtual std::string getVersion() = 0;
  virtual std::vector<std::string> scanQuolvar() = 0;
  virtual std::string getQuolvarModel(const std::string& serial) = 0;
  // Opens an instrument; an empty serial opens one of the library's own choice.
  virtual std::unique_ptr<Instrument> createQuolvar(const std::string& serial, Resolution resolution) = 0;
  virtual std::unique_ptr<VirtualInstrument> createQuolvarVirtual() = 0;
  // True when the instrument was released; the object is not used afterwards.
  virtual bool freeQuolvar(Instrument& instrument) = 0;
  // The measurement class of that name (exact, case-sensitive), or nullptr when there is none.
  virtual const MeasurementConstructor* findMeasurementClass(std::string_view name) = 0;

  virtual void setFrontend(int kind) = 0;
  virtual void setUsageStatisticsStatus(int status) = 0;
  virtual UsageStatisticsStatus getUsageStatisticsStatus() = 0;
  virtual void setLogger(LogCallback callback) = 0;
};

}  // namespace qv::lib
