// Software clock state of an instrument entry, and the status that refreshes it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "entry_fakes.hpp"
#include "webapp/db/backend_log.hpp"
#include "webapp/db/quolvar_entry.hpp"
#include "webapp/db/software_clock.hpp"
#include "webapp/mock/quolvar_mock.hpp"

namespace qv::db::testing {
namespace {

Value clockState(Value channel, Value frequency = 10000000, Value periods = 1000) {
  Value state = Value::object();
  state["input_frequency"]["value"] = std::move(frequency);
  state["averaging_periods"]["value"] = std::move(periods);
  state["clock_channel"]["value"] = std::move(channel);
  state["enabled"] = false;
  return state;
}

class SoftwareClockTest : public ::testing::Test {
 protected:
  SoftwareClockTest()
      : owned_(RecordingInstrument::small()),
        instrument(*owned_),
        entry(mock::mockLibrary(), std::move(owned_)) {}
  // The calls a step made.
  std::vector<std::string> callsOf(const Value& state) {
    instrument.calls.clear();
    returned = entry.handleSoftwareClock(state);
    return instrument.calls;
  }
  std::unique_ptr<RecordingInstrument> owned_;
  RecordingInstrument& instrument;
  QuolvarEntry entry;
  Value returned;
};

TEST_F(SoftwareClockTest, OnlyTheCallsAChangeNeedsAreMade) {
  struct Step {
    const char* label;
    Value state;
    std::vector<std::string> calls;
    const char* logLine;  // nullptr: none
  };
  const Step steps[] = {
      {"switch on",
       clockState(3),
       {"setSoftwareClock(3, 10000000.0, 1000)"},
       "INFO:root:enabled software clock"},
      {"same again", clockState(3), {}, nullptr},
      {"other periods",
       clockState(3, 10000000, 2000),
       {"setSoftwareClock(3, 10000000.0, 2000)"},
       "INFO:root:updated software clock"},
      {"same values as floats", clockState(3, 1e7, 2000.0), {}, nullptr},
      {"other channel",
       clockState(-3, 1e7, 2000),
       {"setSoftwareClock(-3, 10000000.0, 2000)"},
       "INFO:root:updated software clock"},
      {"switch off",
       clockState(nullptr),
       {"disableSoftwareClock()"},
       "INFO:root:disabled the software clock"},
      {"already off", clockState(nullptr), {}, nullptr},
      {"channel as text", clockState("3"), {}, nullptr},
      {"fractional channel", clockState(2.5), {}, nullptr},
      {"on again",
       clockState(1, 5000000, 10),
       {"setSoftwareClock(1, 5000000.0, 10)"},
       "INFO:root:enabled software clock"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.label);
    LogCapture log;
    EXPECT_EQ(callsOf(step.state), step.calls);
    if (step.logLine) {
      EXPECT_TRUE(log.has(step.logLine)) << log.text();
    } else {
      EXPECT_EQ(log.text().find(":root:"), std::string::npos) << log.text();
    }
    // The sent state is stored and returned, with the library's live values.
    EXPECT_EQ(returned, entry.getSoftwareClockState());
    EXPECT_EQ(returned["clock_channel"], step.state["clock_channel"]);
    EXPECT_EQ(returned["enabled"], instrument.clock.enabled);
  }
}

TEST_F(SoftwareClockTest, RefreshCopiesTheLibrarysLiveStateInOrder) {
  instrument.clock = {true, true, 1.5e-05, 2.0, 3};
  EXPECT_EQ(entry.handleSoftwareClock(), Value::parse(R"({"input_frequency": {"value": 10000000},
      "averaging_periods": {"value": 1000}, "clock_channel": {"value": null}, "enabled": true, "is_locked": true,
      "period_error": "1.5e-05", "phase_error_estimation": "2.0", "error_counter": 3})"));
  EXPECT_EQ(entry.getSoftwareClockState()["error_counter"], 3);
  EXPECT_TRUE(instrument.calls.empty());
  entry.initDefaultSoftwareClockState();
  EXPECT_EQ(entry.getSoftwareClockState(), defaultSoftwareClockState());
}

TEST_F(SoftwareClockTest, AStateMissingAKeyOrRefusedByTheLibraryChangesNothing) {
  struct Case {
    Value state;
    std::pair<std::string, std::string> error;
  };
  Value noFrequency = clockState(3);
  noFrequency.erase("input_frequency");
  Value noPeriods = clockState(3);
  noPeriods.erase("averaging_periods");
  Value noChannel = clockState(3);
  noChannel.erase("clock_channel");
  const Case cases[] = {
      {noFrequency, {"KeyError", "'input_frequency'"}},
      {noPeriods, {"KeyError", "'averaging_periods'"}},
      {noChannel, {"KeyError", "'clock_channel'"}},
      {Value::object(), {"KeyError", "'clock_channel'"}},
      {Value::parse(R"({"clock_channel": 3})"), {"KeyError", "'value'"}},
      // the library's own binding judges the values as they were sent
      {clockState(3, "fast"),
       {"TypeError", "setSoftwareClock() argument 'input_frequency' must be float, not str"}},
      // 2^64-1 is out of range, not channel -1
      {clockState(UINT64_MAX),
       {"ValueError", "setSoftwareClock() argument 'input_channel' is out of range: 18446744073709551615"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(textOf(c.state));
    EXPECT_EQ(errorOf([&] { entry.handleSoftwareClock(c.state); }), c.error);
    EXPECT_TRUE(instrument.calls.empty());
    EXPECT_EQ(entry.getSoftwareClockState(), defaultSoftwareClockState());
  }
  instrument.failOn = {"setSoftwareClock"};
  EXPECT_EQ(errorOf([&] { entry.handleSoftwareClock(clockState(3)); }).second,
            "the library refused setSoftwareClock");
  EXPECT_EQ(entry.getSoftwareClockState(), defaultSoftwareClockState());
}

TEST_F(SoftwareClockTest, SetSettingsAppliesTheDocumentsClockState) {
  entry.setSettings(Value{{"settings", Value::object()},
                          {"channels", Value::parse(R"([{"channelNumber": 1}])")},
                          {"software_clock", clockState(2)}});
  EXPECT_EQ(instrument.calls, std::vector<std::string>{"setSoftwareClock(2, 10000000.0, 1000)"});
  EXPECT_EQ(entry.getSettings()["software_clock"]["is_locked"], true);
}

TEST_F(SoftwareClockTest, StatusReportsOverflowsTheLastBackendErrorAndTheRefreshedClock) {
  clearBackendErrors();
  instrument.overflows = 17;
  Value status = entry.getStatus();
  EXPECT_EQ(status["overflows"], 17);
  EXPECT_EQ(status["lastError"], nullptr);
  EXPECT_EQ(status["softwareClock"]["is_locked"], false);
  EXPECT_EQ(entry.getSettings()["software_clock"], status["softwareClock"]);  // stored, not only reported

  log_handler(lib::LOGGER_WARNING, "first");
  log_handler(lib::LOGGER_ERROR, "clock lost");
  instrument.clock = {true, false, 0.0, 0.0, 2};
  status = entry.getStatus();
  std::vector<std::string> keys;
  for (auto it = status.begin(); it != status.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"overflows", "lastError", "softwareClock"}));
  EXPECT_EQ(status["lastError"], Value::parse(R"({"message": "clock lost", "level": 40})"));
  EXPECT_EQ(status["softwareClock"]["enabled"], true);
  EXPECT_EQ(status["softwareClock"]["error_counter"], 2);
  // The list is kept until clearErrors empties it.
  EXPECT_EQ(entry.getStatus()["lastError"]["message"], "clock lost");
  callByName(entry, "clearErrors");
  EXPECT_EQ(entry.getStatus()["lastError"], nullptr);
  EXPECT_TRUE(instrument.calls.empty());
}

}  // namespace
}  // namespace qv::db::testing
