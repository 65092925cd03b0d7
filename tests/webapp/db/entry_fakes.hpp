#pragma once
// Test helpers for the instrument entries: an instrument object that records the calls that
// change something, and a log capture.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/pyhelpers.hpp"
#include "library/quolvar.hpp"
#include "tests/support/log_capture.hpp"

namespace qv::db::testing {

using qv::testing::LogCapture;

// Keeps its settings in memory and records every call that changes something, as
// "name(arg, ...)" with the arguments' text forms. A call named in failOn throws instead.
class RecordingInstrument : public lib::Instrument {
 public:
  RecordingInstrument(std::string serial, std::string model, int scheme, std::vector<int> channels)
      : serial_(std::move(serial)),
        model_(std::move(model)),
        scheme_(scheme),
        channels_(std::move(channels)) {
    for (int c : channels_) {
      values_[{c, "testSignal"}] = false;
      values_[{c, "triggerLevel"}] = 0.5;
      values_[{c, "deadtime"}] = 2250;
      values_[{c, "inputDelay"}] = 0;
      values_[{c, "eventDivider"}] = 1;
    }
  }

  // Scheme ONE, inputs 1 … 4 and their falling edges -4 … -1.
  static std::unique_ptr<RecordingInstrument> small(std::string serial = "REC0000001") {
    return std::make_unique<RecordingInstrument>(std::move(serial), "Quolvar Summit",
                                                 lib::QV_CHANNEL_NUMBER_SCHEME_ONE,
                                                 std::vector<int>{-4, -3, -2, -1, 1, 2, 3, 4});
  }

  std::string getSerial() override { return serial_; }
  std::string getModel() override { return model_; }
  Value getConfiguration() override {
    return Value{{"resolution", "HighResA"}, {"firmware version", "FW 7"}};
  }
  std::vector<int> getChannelList() override { return channels_; }
  int getChannelNumberScheme() override { return scheme_; }
  int getInvertedChannel(int c) override {
    if (std::find(channels_.begin(), channels_.end(), c) == channels_.end()) return lib::CHANNEL_UNUSED;
    if (scheme_ == lib::QV_CHANNEL_NUMBER_SCHEME_ONE) return -c;
    const int half = static_cast<int>(channels_.size()) / 2;
    return c < half ? c + half : c - half;
  }
  std::vector<double> getDACRange() override { return {-2.5, 2.5}; }
  std::int64_t getPsPerClock() override { return 2250; }

  bool getTestSignal(int c) override { return slot(c, "testSignal").get<bool>(); }
  void setTestSignal(int c, bool on) override { write("setTestSignal", c, "testSignal", on); }
  double getTriggerLevel(int c) override { return slot(c, "triggerLevel").get<double>(); }
  void setTriggerLevel(int c, double v) override { write("setTriggerLevel", c, "triggerLevel", v); }
  std::int64_t getDeadtime(int c) override { return slot(c, "deadtime").get<std::int64_t>(); }
  void setDeadtime(int c, std::int64_t v) override { write("setDeadtime", c, "deadtime", v); }
  std::int64_t getInputDelay(int c) override { return slot(c, "inputDelay").get<std::int64_t>(); }
  void setInputDelay(int c, std::int64_t v) override { write("setInputDelay", c, "inputDelay", v); }
  std::int64_t getEventDivider(int c) override { return slot(c, "eventDivider").get<std::int64_t>(); }
  void setEventDivider(int c, std::int64_t v) override { write("setEventDivider", c, "eventDivider", v); }

  void setConditionalFilter(std::vector<int> trigger, std::vector<int> filtered) override {
    record("setConditionalFilter", {Value(trigger), Value(filtered)});
    trigger_ = std::move(trigger);
    filtered_ = std::move(filtered);
  }
  std::vector<int> getConditionalFilterTrigger() override { return trigger_; }
  std::vector<int> getConditionalFilterFiltered() override { return filtered_; }
  std::int64_t getOverflows() override { return overflows; }

  void setSoftwareClock(int channel, double frequency, std::int64_t periods) override {
    record("setSoftwareClock", {channel, frequency, periods});
    clock.enabled = clock.is_locked = true;
  }
  void disableSoftwareClock() override {
    record("disableSoftwareClock", {});
    clock.enabled = clock.is_locked = false;
  }
  lib::SoftwareClockState getSoftwareClockState() override { return clock; }

  void startServer(int mode, std::vector<int> channels, int port) override {
    record("startServer", {mode, Value(channels), port});
  }
  void stopServer() override { record("stopServer", {}); }

  std::vector<std::string> calls;
  std::set<std::string> failOn;
  lib::SoftwareClockState clock;
  std::int64_t overflows = 0;

 private:
  void record(const std::string& name, const std::vector<Value>& args) {
    std::string text = name + "(";
    for (std::size_t i = 0; i < args.size(); ++i) text += (i ? ", " : "") + textOf(args[i]);
    calls.push_back(text + ")");
    if (failOn.count(name)) throw RuntimeError("the library refused " + name);
  }
  Value& slot(int channel, const std::string& setting) {
    auto it = values_.find({channel, setting});
    if (it == values_.end()) throw Error("Channel " + std::to_string(channel) + " was not found!!");
    return it->second;
  }
  void write(const std::string& name, int channel, const std::string& setting, Value value) {
    Value& target = slot(channel, setting);
    record(name, {channel, value});
    target = std::move(value);
  }

  std::string serial_;
  std::string model_;
  int scheme_;
  std::vector<int> channels_;
  std::vector<int> trigger_;
  std::vector<int> filtered_;
  std::map<std::pair<int, std::string>, Value> values_;
};

// The kind and text of the error that f raises; both empty when it raises none.
template <class F>
std::pair<std::string, std::string> errorOf(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return {e.kind(), e.what()};
  }
  return {"", ""};
}

}  // namespace qv::db::testing
