#pragma once
// The simulated instrument (class "Quolvar"): settings in memory, model and channels derived
// from the serial, one MockChannel record per channel number.
//
// Choices where the real library's behaviour is not simulated in detail:
// - getConfiguration answers {"serial", "model", "resolution" (the resolution text the
//   instrument was opened with), "firmware version", "channels"}, read afresh on every call.
// - The software clock locks at once: setSoftwareClock switches it on and it reports locked with
//   zero errors until disableSoftwareClock. The clock channel must be one of the instrument's.
// - startServer records access mode, exposed channels and port and marks the server running
//   (a second start replaces the settings); stopServer marks it stopped. Exposed channels must
//   be the instrument's, the port within 1 … 65535. "isServerRunning" and "getServerState"
//   report it by name.
#include <cstdint>
#include <string>
#include <vector>

#include "core/api.hpp"
#include "library/quolvar.hpp"
#include "webapp/mock/mock_channel.hpp"
#include "webapp/mock/mock_models.hpp"

namespace qv::mock {

// The channel records behind any simulated instrument, physical or virtual.
class MockChannelSource {
 public:
  // The first record whose number is `number`; Error "Channel <n> was not found!!" otherwise.
  virtual MockChannel& channel(int number) = 0;

 protected:
  ~MockChannelSource() = default;
};

// The records of a library instrument object that the simulated library made; TypeError for
// any other object.
MockChannelSource& mockChannelsOf(lib::Instrument& instrument);

// Base is lib::Instrument for the physical instrument or lib::VirtualInstrument for replay.
template <class Base>
class BasicMockQuolvar : public Base, public MockChannelSource {
 public:
  // An empty serial stores the object's identity text instead (see setSerial).
  BasicMockQuolvar(const std::string& serial, MockProfile profile,
                   lib::Resolution resolution = lib::Resolution::Standard);

  static const Api& classApi();
  const Api& api() const override { return classApi(); }

  MockChannel& channel(int number) override;
  const std::string& internalModel() const { return profile_.internalModel; }
  lib::Resolution resolution() const { return resolution_; }

  std::string getSerial() override { return serial_; }
  void setSerial(const std::string& serial);
  std::string getModel() override { return profile_.publicModel; }
  Value getConfiguration() override;
  std::vector<int> getChannelList() override { return profile_.channelList(); }
  int getChannelNumberScheme() override { return profile_.scheme; }
  int getInvertedChannel(int channel) override;
  std::vector<double> getDACRange() override { return profile_.dacRange; }
  std::int64_t getPsPerClock() override { return profile_.psPerClock; }

  bool getTestSignal(int c) override { return channel(c).testSignal; }
  void setTestSignal(int c, bool enabled) override { channel(c).testSignal = enabled; }
  double getTriggerLevel(int c) override { return channel(c).triggerLevel; }
  void setTriggerLevel(int c, double volts) override { channel(c).triggerLevel = volts; }
  std::int64_t getDeadtime(int c) override { return channel(c).deadTime; }
  void setDeadtime(int c, std::int64_t ps) override { channel(c).deadTime = ps; }
  std::int64_t getInputDelay(int c) override { return channel(c).inputDelay; }
  void setInputDelay(int c, std::int64_t ps) override { channel(c).inputDelay = ps; }
  std::int64_t getEventDivider(int c) override { return channel(c).eventDivider; }
  void setEventDivider(int c, std::int64_t divider) override { channel(c).eventDivider = divider; }
  bool channelSetter(int c, const std::string& field, Value value);
  Value channelGetter(int c, const std::string& field) { return channel(c).field(field); }

  void setConditionalFilter(std::vector<int> trigger, std::vector<int> filtered) override;
  std::vector<int> getConditionalFilterTrigger() override { return conditionalTrigger_; }
  std::vector<int> getConditionalFilterFiltered() override { return conditionalFiltered_; }
  void setNormalization(bool on) { normalization_ = on; }
  bool getNormalization() { return normalization_; }
  void setFilter(Value filter) { filter_ = std::move(filter); }
  Value getFilter() { return filter_; }

  // Grows by a random 0 … 100 on every read; only clearOverflows lowers it.
  std::int64_t getOverflows() override;
  void clearOverflows() { overflows_ = 0; }
  void sync();
  void autoCalibration() {}
  void registerChannel(int c) {}
  void unregisterChannel(int c) {}
  Value getDistributionCount(int c) { return nullptr; }
  Value getDistributionPSecs(int c) { return nullptr; }

  void setSoftwareClock(int inputChannel, double inputFrequency, std::int64_t averagingPeriods) override;
  void disableSoftwareClock() override { clockEnabled_ = false; }
  lib::SoftwareClockState getSoftwareClockState() override;

  void startServer(int accessMode, std::vector<int> channels, int port) override;
  void stopServer() override { server_.running = false; }
  bool isServerRunning() { return server_.running; }
  Value getServerState();

 private:
  struct ServerState {
    bool running = false;
    int accessMode = 0;
    std::vector<int> channels;
    int port = 0;
  };

  void initChannelDB();

  std::string serial_;
  MockProfile profile_;
  lib::Resolution resolution_;
  std::vector<MockChannel> channels_;  // built once; references to records stay valid
  bool normalization_ = false;
  Value filter_ = Value::object();
  std::vector<int> conditionalTrigger_;
  std::vector<int> conditionalFiltered_;
  std::int64_t overflows_ = 0;
  bool clockEnabled_ = false;
  ServerState server_;
};

extern template class BasicMockQuolvar<lib::Instrument>;
extern template class BasicMockQuolvar<lib::VirtualInstrument>;

using MockQuolvar = BasicMockQuolvar<lib::Instrument>;

}  // namespace qv::mock
