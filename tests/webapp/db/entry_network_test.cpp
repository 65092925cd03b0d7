// Network server state of a physical instrument entry.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "entry_fakes.hpp"
#include "webapp/db/network_server.hpp"
#include "webapp/db/quolvar_entry.hpp"
#include "webapp/mock/quolvar_mock.hpp"

namespace qv::db::testing {
namespace {

Value serverState(bool enabled, Value mode = "0", Value channels = Value::array(), Value port = 41101) {
  Value state = Value::object();
  state["connection_mode"]["value"] = std::move(mode);
  state["exposed_channels"]["value"] = std::move(channels);
  state["port_number"]["value"] = std::move(port);
  state["enabled"] = enabled;
  return state;
}

class NetworkServerTest : public ::testing::Test {
 protected:
  NetworkServerTest()
      : owned_(RecordingInstrument::small()),
        instrument(*owned_),
        entry(mock::mockLibrary(), std::move(owned_)) {}
  std::vector<std::string> callsOf(const Value& state) {
    instrument.calls.clear();
    EXPECT_EQ(entry.handleQuolvarNetwork(state), state);
    return instrument.calls;
  }
  std::unique_ptr<RecordingInstrument> owned_;
  RecordingInstrument& instrument;
  QuolvarEntry entry;
};

TEST_F(NetworkServerTest, StartRestartAndStopOnlyWhenTheStateAsksForIt) {
  struct Step {
    const char* label;
    Value state;
    std::vector<std::string> calls;
    const char* logLine;
  };
  const Step steps[] = {
      {"start from the default",
       serverState(true),
       {"startServer(0, [], 41101)"},
       "INFO:db:starting quolvar network server"},
      {"same again", serverState(true), {}, nullptr},
      {"other port",
       serverState(true, "0", Value::array(), 41102),
       {"stopServer()", "startServer(0, [], 41102)"},
       "INFO:db:will restart the quolvar network server with new settings"},
      {"other channels",
       serverState(true, "0", Value::parse("[1, -1]"), 41102),
       {"stopServer()", "startServer(0, [1, -1], 41102)"},
       nullptr},
      {"channels in another order",
       serverState(true, "0", Value::parse("[-1, 1]"), 41102),
       {"stopServer()", "startServer(0, [-1, 1], 41102)"},
       nullptr},
      {"the number 0 is not the text \"0\"",
       serverState(true, 0, Value::parse("[-1, 1]"), 41102),
       {"stopServer()", "startServer(0, [-1, 1], 41102)"},
       nullptr},
      {"a whole float is a mode",
       serverState(true, 1.0, Value::parse("[-1, 1]"), 41102),
       {"stopServer()", "startServer(1, [-1, 1], 41102)"},
       nullptr},
      {"other access mode as text",
       serverState(true, " 2 ", Value::parse("[-1, 1]"), 41102),
       {"stopServer()", "startServer(2, [-1, 1], 41102)"},
       nullptr},
      {"stop", serverState(false), {"stopServer()"}, "INFO:db:stopping quolvar network server"},
      {"already stopped", serverState(false, "bad mode", "no list"), {}, nullptr},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.label);
    LogCapture log;
    EXPECT_EQ(callsOf(step.state), step.calls);
    EXPECT_EQ(entry.getQuolvarNetworkState(), step.state);
    if (step.logLine) {
      EXPECT_TRUE(log.has(step.logLine)) << log.text();
    }
  }
}

TEST_F(NetworkServerTest, StoredThenSentStatesAreLoggedAtDebugLevel) {
  LogCapture log;
  entry.handleQuolvarNetwork(serverState(false, "1"));
  EXPECT_TRUE(
      log.has("DEBUG:QuolvarEntry:{'connection_mode': {'value': '0'}, 'exposed_channels': {'value': []}, "
              "'port_number': {'value': 41101}, 'enabled': False}"))
      << log.text();
  EXPECT_TRUE(
      log.has("DEBUG:QuolvarEntry:{'connection_mode': {'value': '1'}, 'exposed_channels': {'value': []}, "
              "'port_number': {'value': 41101}, 'enabled': False}"))
      << log.text();
}

TEST_F(NetworkServerTest, BadStatesFailBeforeAnyLibraryCall) {
  struct Case {
    const char* label;
    Value state;
    std::pair<std::string, std::string> error;
  };
  Value noPort = serverState(true);
  noPort.erase("port_number");
  Value noChannels = serverState(true, "0", Value::array(), 41102);
  noChannels.erase("exposed_channels");
  Value noEnabled = serverState(true);
  noEnabled.erase("enabled");
  const Case cases[] = {
      {"no port", noPort, {"KeyError", "'port_number'"}},
      {"no channels", noChannels, {"KeyError", "'exposed_channels'"}},
      {"no enabled flag", noEnabled, {"KeyError", "'enabled'"}},
      {"mode is not an integer",
       serverState(true, "abc"),
       {"ValueError", "invalid literal for int() with base 10: 'abc'"}},
      {"mode is a fraction",
       serverState(true, 1.5),
       {"ValueError", "connection_mode must be a whole number, not 1.5"}},
      {"mode is the text of a fraction",
       serverState(true, "1.5"),
       {"ValueError", "invalid literal for int() with base 10: '1.5'"}},
      {"mode beyond 64 bits",
       serverState(true, UINT64_MAX),
       {"ValueError", "integer out of range: 18446744073709551615"}},
      {"mode is a list",
       serverState(true, Value::array()),
       {"TypeError", "int() argument must be a string, a bytes-like object or a real number, not 'list'"}},
  };
  for (bool running : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (running ? " (running)" : " (stopped)"));
      auto owned = RecordingInstrument::small();
      auto& recorded = *owned;
      QuolvarEntry fresh(mock::mockLibrary(), std::move(owned));
      if (running) fresh.handleQuolvarNetwork(serverState(true, "0", Value::array(), 41101));
      const Value before = fresh.getQuolvarNetworkState();
      recorded.calls.clear();
      EXPECT_EQ(errorOf([&] { fresh.handleQuolvarNetwork(c.state); }), c.error);
      EXPECT_TRUE(recorded.calls.empty());
      EXPECT_EQ(fresh.getQuolvarNetworkState(), before);
    }
  }
  EXPECT_EQ(errorOf([&] { callByName(entry, "handleQuolvarNetwork"); }),
            std::make_pair(std::string("TypeError"),
                           std::string("handleQuolvarNetwork() missing 1 required argument: 'new_state'")));
}

TEST_F(NetworkServerTest, ChannelsAndPortsBeyond64BitsAreOutOfRange) {
  const std::pair<Value, std::string> cases[] = {
      {serverState(true, "0", Value::array({UINT64_MAX})),
       "startServer() argument 'channels' is out of range: 18446744073709551615"},
      {serverState(true, "0", Value::array(), 9223372036854775808ULL),
       "startServer() argument 'port' is out of range: 9223372036854775808"},
  };
  for (const auto& [state, message] : cases) {
    EXPECT_EQ(errorOf([&, &state = state] { entry.handleQuolvarNetwork(state); }),
              std::make_pair(std::string("ValueError"), message));
    EXPECT_TRUE(instrument.calls.empty());
    EXPECT_EQ(entry.getQuolvarNetworkState(), defaultNetworkServerState());
  }
}

TEST_F(NetworkServerTest, AFailedStartKeepsTheStoredState) {
  instrument.failOn = {"startServer"};
  EXPECT_EQ(errorOf([&] { entry.handleQuolvarNetwork(serverState(true)); }).second,
            "the library refused startServer");
  EXPECT_EQ(entry.getQuolvarNetworkState(), defaultNetworkServerState());
}

TEST_F(NetworkServerTest, ARestartThatFailsAfterItsStopLeavesTheServerRecordedAsStopped) {
  entry.handleQuolvarNetwork(serverState(true));
  instrument.failOn = {"startServer"};
  instrument.calls.clear();
  const Value moved = serverState(true, "0", Value::array(), 41102);
  EXPECT_EQ(errorOf([&] { entry.handleQuolvarNetwork(moved); }).second, "the library refused startServer");
  EXPECT_EQ(instrument.calls, (std::vector<std::string>{"stopServer()", "startServer(0, [], 41102)"}));
  EXPECT_EQ(entry.getQuolvarNetworkState()["enabled"], false);
  // The same state sent again starts the server that is down.
  instrument.failOn.clear();
  EXPECT_EQ(callsOf(moved), std::vector<std::string>{"startServer(0, [], 41102)"});
}

TEST_F(NetworkServerTest, SetSettingsAppliesTheDocumentsServerState) {
  entry.setSettings(Value{{"settings", Value::object()},
                          {"channels", Value::parse(R"([{"channelNumber": 1}])")},
                          {"qvn_server", serverState(true, "1", Value::parse("[2]"), 41200)}});
  EXPECT_EQ(instrument.calls, std::vector<std::string>{"startServer(1, [2], 41200)"});
  EXPECT_EQ(entry.getSettings()["qvn_server"], serverState(true, "1", Value::parse("[2]"), 41200));
  entry.initDefaultQuolvarNetworkState();
  EXPECT_EQ(entry.getQuolvarNetworkState(), defaultNetworkServerState());
}

}  // namespace
}  // namespace qv::db::testing
