#pragma once
// An instrument object that keeps trigger levels and answers the rest with fixed values.
#include <map>
#include <string>
#include <vector>

#include "library/quolvar.hpp"

namespace qv::lib::testing {

template <class Base>
class BasicFakeInstrument : public Base {
 public:
  explicit BasicFakeInstrument(std::string serial, bool releasable = true)
      : releasable(releasable), serial_(std::move(serial)) {}

  std::string getSerial() override { return serial_; }
  std::string getModel() override { return "Fake"; }
  Value getConfiguration() override { return Value::object(); }
  std::vector<int> getChannelList() override { return {1, 2}; }
  int getChannelNumberScheme() override { return QV_CHANNEL_NUMBER_SCHEME_ONE; }
  int getInvertedChannel(int channel) override { return -channel; }
  std::vector<double> getDACRange() override { return {0.0, 2.5}; }
  std::int64_t getPsPerClock() override { return 1; }
  bool getTestSignal(int) override { return false; }
  void setTestSignal(int, bool) override {}
  double getTriggerLevel(int channel) override { return triggerLevels[channel]; }
  void setTriggerLevel(int channel, double volts) override { triggerLevels[channel] = volts; }
  std::int64_t getDeadtime(int) override { return 0; }
  void setDeadtime(int, std::int64_t) override {}
  std::int64_t getInputDelay(int) override { return 0; }
  void setInputDelay(int, std::int64_t) override {}
  // A library operation whose own inner lookup fails.
  std::int64_t getEventDivider(int) override { throw FunctionNotFound(); }
  void setEventDivider(int, std::int64_t) override {}
  void setConditionalFilter(std::vector<int>, std::vector<int>) override {}
  std::vector<int> getConditionalFilterTrigger() override { return {}; }
  std::vector<int> getConditionalFilterFiltered() override { return {}; }
  std::int64_t getOverflows() override { return 0; }
  void setSoftwareClock(int, double, std::int64_t) override {}
  void disableSoftwareClock() override {}
  SoftwareClockState getSoftwareClockState() override { return {}; }
  void startServer(int, std::vector<int>, int) override {}
  void stopServer() override {}

  std::map<int, double> triggerLevels;
  bool releasable;

 private:
  std::string serial_;
};

using FakeInstrument = BasicFakeInstrument<Instrument>;

class FakeVirtualInstrument : public BasicFakeInstrument<VirtualInstrument> {
 public:
  using BasicFakeInstrument::BasicFakeInstrument;
  void setReplaySpeed(double speed) override { replaySpeed = speed; }
  double getReplaySpeed() override { return replaySpeed; }
  std::int64_t replay(const std::string& file, std::int64_t, std::int64_t, bool) override {
    replayed.push_back(file);
    return static_cast<std::int64_t>(replayed.size());
  }
  void stop() override {}
  void reset() override {}
  bool waitForCompletion(std::int64_t, std::int64_t) override { return true; }
  double replaySpeed = 1.0;
  std::vector<std::string> replayed;
};

}  // namespace qv::lib::testing
