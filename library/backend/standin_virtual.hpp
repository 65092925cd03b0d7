#pragma once
// The stand-in library's virtual instrument: channels −8 … −1, 1 … 8 (scheme ONE) with settings
// kept in memory, a replay speed, and no recorded-file reader, so a replay is refused with a
// clear error instead of pretending to run.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "library/quolvar.hpp"

namespace qv::lib {

class StandInVirtual final : public VirtualInstrument {
 public:
  static constexpr int kInputs = 8;

  std::string getSerial() override { return ""; }
  std::string getModel() override { return "Quolvar Virtual"; }
  Value getConfiguration() override;
  std::vector<int> getChannelList() override;
  int getChannelNumberScheme() override { return QV_CHANNEL_NUMBER_SCHEME_ONE; }
  // −c for a channel of the list, CHANNEL_UNUSED otherwise.
  int getInvertedChannel(int channel) override;
  std::vector<double> getDACRange() override { return {-2.5, 2.5}; }
  std::int64_t getPsPerClock() override { return 1000; }

  bool getTestSignal(int c) override { return at(c).testSignal; }
  void setTestSignal(int c, bool on) override { at(c).testSignal = on; }
  double getTriggerLevel(int c) override { return at(c).triggerLevel; }
  void setTriggerLevel(int c, double volts) override { at(c).triggerLevel = volts; }
  std::int64_t getDeadtime(int c) override { return at(c).deadtime; }
  void setDeadtime(int c, std::int64_t ps) override;
  std::int64_t getInputDelay(int c) override { return at(c).inputDelay; }
  void setInputDelay(int c, std::int64_t ps) override { at(c).inputDelay = ps; }
  std::int64_t getEventDivider(int c) override { return at(c).eventDivider; }
  void setEventDivider(int c, std::int64_t divider) override;

  void setConditionalFilter(std::vector<int> trigger, std::vector<int> filtered) override;
  std::vector<int> getConditionalFilterTrigger() override { return trigger_; }
  std::vector<int> getConditionalFilterFiltered() override { return filtered_; }
  std::int64_t getOverflows() override { return 0; }

  // A replayed stream carries no reference clock to lock to: the state reports enabled, never locked.
  void setSoftwareClock(int inputChannel, double inputFrequency, std::int64_t averagingPeriods) override;
  void disableSoftwareClock() override { clockEnabled_ = false; }
  SoftwareClockState getSoftwareClockState() override;

  // A virtual instrument has no time-tag server of its own.
  void startServer(int accessMode, std::vector<int> channels, int port) override;
  void stopServer() override {}

  void setReplaySpeed(double speed) override;
  double getReplaySpeed() override { return replaySpeed_; }
  std::int64_t replay(const std::string& file, std::int64_t begin, std::int64_t duration,
                      bool queue) override;
  void stop() override {}
  void reset() override { replaySpeed_ = 1.0; }
  // Nothing is ever queued, so every replay is complete.
  bool waitForCompletion(std::int64_t id, std::int64_t timeout) override { return true; }

 private:
  struct Input {
    bool testSignal = false;
    double triggerLevel = 0.5;
    std::int64_t deadtime = 0;
    std::int64_t inputDelay = 0;
    std::int64_t eventDivider = 1;
  };
  // Error for a number outside the channel list.
  Input& at(int channel);

  std::array<Input, 2 * kInputs> inputs_{};
  std::vector<int> trigger_, filtered_;
  bool clockEnabled_ = false;
  double replaySpeed_ = 1.0;
};

}  // namespace qv::lib
