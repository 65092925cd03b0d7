// Channel dictionaries: round trips, conversions, and what bad channel input does.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "entry_fakes.hpp"
#include "webapp/db/channel.hpp"
#include "webapp/db/quolvar_entry.hpp"
#include "webapp/mock/quolvar_mock.hpp"

namespace qv::db::testing {
namespace {

Value withChannels(Value mappings) { return Value{{"channels", std::move(mappings)}}; }

TEST(ChannelSettings, DictionariesRoundTripThroughTheSimulatedInstrument) {
  for (const char* serial : {"0000c0", "1002c1"}) {
    SCOPED_TRACE(serial);
    QuolvarEntry entry(mock::mockLibrary(),
                       mock::mockLibrary().createQuolvar(serial, lib::Resolution::Standard));
    const Value before = entry.getChannelSettings();
    ASSERT_EQ(before[0], Value::parse(std::string(R"({"channelNumber": )") + (serial[5] == '0' ? "0" : "1") +
                                      R"(, "testSignal": false, "triggerLevel": 0.5, "deadtime": )" +
                                      (serial[5] == '0' ? "6000" : "2250") +
                                      R"(, "inputDelay": 0, "eventDivider": 1, "name": ")" +
                                      (serial[5] == '0' ? "0" : "1") + R"(", "virtual": false})"));
    Value changed = before;
    Value expected = before;
    for (std::size_t i = 0; i < changed.size(); ++i) {
      Value& c = changed[i];
      c["testSignal"] = true;
      c["triggerLevel"] = 0.25;
      c["deadtime"] = 1000 + static_cast<int>(i);
      c["inputDelay"] = -static_cast<int>(i);
      c["eventDivider"] = 3;
      c["name"] = "Input " + std::to_string(i);
      c["virtual"] = !c["virtual"].get<bool>();
      Value e = c;
      // Falling edges keep the settings of the physical input.
      if (before[i]["virtual"] == true) {
        e["testSignal"] = before[i]["testSignal"];
        e["triggerLevel"] = before[i]["triggerLevel"];
      }
      expected[i] = e;
    }
    entry.setChannelSettings(withChannels(changed));
    EXPECT_EQ(entry.getChannelSettings(), expected);
    // Sending a dictionary back unchanged changes nothing.
    entry.setChannelSettings(withChannels(entry.getChannelSettings()));
    EXPECT_EQ(entry.getChannelSettings(), expected);
  }
}

TEST(ChannelSettings, ValuesAreConvertedAndReachTheLibraryWithTheChannelsOwnNumber) {
  struct Case {
    const char* mappings;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {R"([{"channelNumber": 1, "eventDivider": 1.0}])", {"setEventDivider(1, 1)"}},
      {R"([{"channelNumber": 1, "triggerLevel": "0.25"}])", {"setTriggerLevel(1, 0.25)"}},
      {R"([{"channelNumber": 1, "deadtime": 2.9, "inputDelay": " -7 "}])",
       {"setDeadtime(1, 2)", "setInputDelay(1, -7)"}},
      {R"([{"channelNumber": "2", "deadtime": 5}])", {"setDeadtime(2, 5)"}},
      {R"([{"channelNumber": 2.0, "testSignal": true}])", {"setTestSignal(2, True)"}},
      // a falling edge takes dead time, delay and divider, never the input's own settings
      {R"([{"channelNumber": -1, "triggerLevel": 1.0, "testSignal": true, "deadtime": 3}])",
       {"setDeadtime(-1, 3)"}},
      // a stored virtual flag does not decide: the edge is worked out afresh
      {R"([{"channelNumber": 3, "virtual": true, "triggerLevel": 1.5}])", {"setTriggerLevel(3, 1.5)"}},
      {R"([{"channelNumber": 9, "deadtime": 3}])", {}},
      {R"([{"channelNumber": 1, "deadtime": 1}, {"channelNumber": 1, "deadtime": 2}])",
       {"setDeadtime(1, 1)"}},
      // keys apply in the mapping's order, channels in the entry's order
      {R"([{"channelNumber": -2, "deadtime": 4}, {"channelNumber": 2, "inputDelay": 8, "deadtime": 9}])",
       {"setInputDelay(2, 8)", "setDeadtime(2, 9)", "setDeadtime(-2, 4)"}},
      {R"([{"channelNumber": 1, "name": "Start", "virtual": true, "unknown": 3}])", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mappings);
    auto owned = RecordingInstrument::small();
    auto& instrument = *owned;
    QuolvarEntry entry(mock::mockLibrary(), std::move(owned));
    entry.setChannelSettings(withChannels(Value::parse(c.mappings)));
    EXPECT_EQ(instrument.calls, c.calls);
  }
}

TEST(ChannelSettings, NameAndVirtualChangeOnlyTheChannelDictionary) {
  auto owned = RecordingInstrument::small();
  auto& instrument = *owned;
  QuolvarEntry entry(mock::mockLibrary(), std::move(owned));
  Channel& first = *entry.getChannelObjects()[0];
  EXPECT_EQ(first.setSettings(Value::parse(R"([{"channelNumber": 1, "name": "Start", "virtual": true}])")),
            true);
  EXPECT_EQ(first.setSettings(Value::parse(R"([{"channelNumber": 2, "name": "Other"}])")), nullptr);
  EXPECT_EQ(first.getSettings()["name"], "Start");
  EXPECT_EQ(first.getSettings()["virtual"], true);
  EXPECT_FALSE(first.isVirtual());
  EXPECT_TRUE(instrument.calls.empty());
  // The stored flag never decides which settings reach the library: the edge does.
  entry.setChannelSettings(withChannels(Value::parse(R"([{"channelNumber": -1, "virtual": false}])")));
  entry.setChannelSettings(withChannels(Value::parse(
      R"([{"channelNumber": 1, "triggerLevel": 1.0}, {"channelNumber": -1, "triggerLevel": 1.0, "testSignal": true}])")));
  EXPECT_EQ(instrument.calls, std::vector<std::string>{"setTriggerLevel(1, 1.0)"});
}

TEST(ChannelSettings, BadInputFailsWithItsTextAndChangesNothing) {
  struct Case {
    const char* dictionary;
    const char* kind;
    const char* message;
  };
  const Case cases[] = {
      {R"({"channels": [{"channelNumber": 1, "deadtime": 5}, {"deadtime": 3}]})", "Error",
       "We need a channelNumber to call channel setter functions!"},
      {R"({"channels": [{"channelNumber": 1, "deadtime": 5}, 7]})", "Error",
       "We need a channelNumber to call channel setter functions!"},
      {R"({"channels": [{"channelNumber": 1, "deadtime": 5}, {"channelNumber": 2, "triggerLevel": "abc"}]})",
       "ValueError", "Channel 2 triggerLevel: could not convert string to float: 'abc'"},
      {R"({"channels": [{"channelNumber": 1, "eventDivider": "2.5"}]})", "ValueError",
       "Channel 1 eventDivider: invalid literal for int() with base 10: '2.5'"},
      {R"({"channels": [{"channelNumber": 1, "deadtime": [1]}]})", "TypeError",
       "Channel 1 deadtime: int() argument must be a string, a bytes-like object or a real number, not "
       "'list'"},
      {R"({"channels": [{"channelNumber": 1, "deadtime": 5}, {"channelNumber": 2, "testSignal": "on"}]})",
       "TypeError", "Channel 2 testSignal: a test signal is True or False, not str"},
      {R"({"channels": [{"channelNumber": 1, "deadtime": 5}, {"channelNumber": -2, "testSignal": 1}]})",
       "TypeError", "Channel -2 testSignal: a test signal is True or False, not int"},
      // a mapping no channel takes, or a second one for a channel, is checked all the same
      {R"({"channels": [{"channelNumber": 1, "deadtime": 5}, {"channelNumber": 99, "triggerLevel": "x"}]})",
       "ValueError", "Channel 99 triggerLevel: could not convert string to float: 'x'"},
      {R"({"channels": [{"channelNumber": 1, "deadtime": 5}, {"channelNumber": 1, "deadtime": "x"}]})",
       "ValueError", "Channel 1 deadtime: invalid literal for int() with base 10: 'x'"},
      // numbers from 2^63 on are out of range, never the channel or dead time -1
      {R"({"channels": [{"channelNumber": 18446744073709551615, "deadtime": 5}]})", "ValueError",
       "integer out of range: 18446744073709551615"},
      {R"({"channels": [{"channelNumber": 1, "inputDelay": 18446744073709551615}]})", "ValueError",
       "Channel 1 inputDelay: integer out of range: 18446744073709551615"},
      {R"({"channels": [{"channelNumber": "one", "deadtime": 5}]})", "ValueError",
       "invalid literal for int() with base 10: 'one'"},
      {R"({"channels": {"channelNumber": 1}})", "TypeError",
       "Channel settings must be a list of mappings, not dict"},
      {R"({"channels": []})", "Error",
       "The settings for the Quolvar must have a key                     named 'channels'"},
      {R"({"channels": null})", "Error",
       "The settings for the Quolvar must have a key                     named 'channels'"},
      {R"({"chanels": [{"channelNumber": 1}]})", "Error",
       "You are not setting the 'channels' key in the                     json or dict being sent."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dictionary);
    auto owned = RecordingInstrument::small();
    auto& instrument = *owned;
    QuolvarEntry entry(mock::mockLibrary(), std::move(owned));
    const Value before = entry.getChannelSettings();
    EXPECT_EQ(errorOf([&] { entry.setChannelSettings(Value::parse(c.dictionary)); }),
              std::make_pair(std::string(c.kind), std::string(c.message)));
    EXPECT_TRUE(instrument.calls.empty());
    EXPECT_EQ(entry.getChannelSettings(), before);
  }
}

TEST(ChannelSettings, ALibraryRefusalPassesAndKeepsWhatWasWritten) {
  auto owned = RecordingInstrument::small();
  auto& instrument = *owned;
  QuolvarEntry entry(mock::mockLibrary(), std::move(owned));
  instrument.failOn = {"setDeadtime"};
  EXPECT_EQ(errorOf([&] {
              entry.setChannelSettings(
                  Value::parse(R"({"channels": [{"channelNumber": 1, "inputDelay": 4, "deadtime": 5}]})"));
            }),
            std::make_pair(std::string("RuntimeError"), std::string("the library refused setDeadtime")));
  EXPECT_EQ(entry.getChannelSettings()[0]["inputDelay"], 4);
}

}  // namespace
}  // namespace qv::db::testing
