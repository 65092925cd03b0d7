// Instrument entry: the settings mapping and applying an instrument dictionary.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "entry_fakes.hpp"
#include "webapp/db/quolvar_entry.hpp"
#include "webapp/mock/quolvar_mock.hpp"

namespace qv::db::testing {
namespace {

class EntrySettingsTest : public ::testing::Test {
 protected:
  EntrySettingsTest()
      : owned_(RecordingInstrument::small()),
        instrument(*owned_),
        entry(mock::mockLibrary(), std::move(owned_)) {}
  std::unique_ptr<RecordingInstrument> owned_;
  RecordingInstrument& instrument;
  QuolvarEntry entry;
};

TEST_F(EntrySettingsTest, SettingsMappingReadsTheLibraryAndTheEntry) {
  entry.setConditionalFilter({1, 2}, {3});
  entry.setComments("bench 4");
  EXPECT_EQ(entry.getQVSettings(), Value::parse(R"({"conditionalFilter": {"trigger": [1, 2], "filtered": [3]},
      "dac_range": [-2.5, 2.5], "model": "Quolvar Summit", "name": "Quolvar ", "comments": "bench 4"})"));
}

TEST_F(EntrySettingsTest, ApplyingADictionary) {
  struct Case {
    const char* label;
    const char* dictionary;
    std::vector<std::string> calls;
    const char* name;  // nullptr: the default name stays
    const char* comments;
  };
  const Case cases[] = {
      {"the top-level name wins; copying stops at the first missing key",
       R"({"name": "Top", "settings": {"name": "Inner", "comments": "kept"}, "channels": [{"channelNumber": 1}]})",
       {},
       "Top",
       "kept"},
      {"both top-level keys are copied",
       R"({"name": "Top", "comments": "top", "settings": {"comments": "inner"}, "channels": [{"channelNumber": 1}]})",
       {},
       "Top",
       "top"},
      {"an empty settings mapping still applies the channels",
       R"({"settings": {}, "channels": [{"channelNumber": 1, "deadtime": 7}]})",
       {"setDeadtime(1, 7)"},
       nullptr,
       ""},
      {"a filter mapping gives its true keys, a list stays as it is",
       R"({"settings": {"conditionalFilter": {"trigger": {"1": true, "2": false}, "filtered": [3, 4]}},
           "channels": [{"channelNumber": 1}]})",
       {"setConditionalFilter([1], [3, 4])"},
       nullptr,
       ""},
      {"DAC range and model are only reported",
       R"({"settings": {"dac_range": [0, 1], "model": "Other", "name": "N"}, "channels": [{"channelNumber": 1}]})",
       {},
       "N",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto owned = RecordingInstrument::small();
    auto& recorded = *owned;
    QuolvarEntry fresh(mock::mockLibrary(), std::move(owned));
    const Value defaultName = fresh.getName();
    fresh.setSettings(Value::parse(c.dictionary));
    EXPECT_EQ(recorded.calls, c.calls);
    EXPECT_EQ(fresh.getName(), c.name ? Value(c.name) : defaultName);
    EXPECT_EQ(fresh.getComments(), c.comments);
    EXPECT_EQ(fresh.getQVSettings()["dac_range"], Value::parse("[-2.5, 2.5]"));
  }
}

TEST_F(EntrySettingsTest, NothingToApplyIsReportedAsFalse) {
  EXPECT_EQ(entry.setQuolvarSettings(Value::parse(R"({"settings": {}})")), false);
  EXPECT_EQ(entry.setQuolvarSettings(Value::parse(R"({"settings": {"name": "x"}})")), nullptr);
}

TEST_F(EntrySettingsTest, MissingStatesAreLoggedAndTheStoredOnesKept) {
  LogCapture log;
  entry.setSettings(Value::parse(R"({"settings": {}, "channels": [{"channelNumber": 1}]})"));
  EXPECT_TRUE(log.has("INFO:root:No software clock data in the configuration file")) << log.text();
  EXPECT_TRUE(log.has("INFO:root:No qvn server data in the configuration file")) << log.text();
  EXPECT_EQ(entry.getSoftwareClockState()["clock_channel"]["value"], nullptr);
  EXPECT_TRUE(instrument.calls.empty());
}

TEST_F(EntrySettingsTest, ADictionaryWithOneBadPartChangesNothing) {
  const Value good = Value::parse(R"({"settings": {"name": "Applied"}, "channels": [{"channelNumber": 1,
      "deadtime": 9}], "software_clock": {"clock_channel": {"value": 2}, "input_frequency": {"value": 1e7},
      "averaging_periods": {"value": 10}}, "qvn_server": {"enabled": false}})");
  const Value name = entry.getName();
  struct Case {
    const char* label;
    std::function<void(Value&)> spoil;
    std::pair<std::string, std::string> error;
  };
  const Case cases[] = {
      {"clock without frequency",
       [](Value& d) { d["software_clock"].erase("input_frequency"); },
       {"KeyError", "'input_frequency'"}},
      {"network server without mode",
       [](Value& d) { d["qvn_server"]["enabled"] = true; },
       {"KeyError", "'connection_mode'"}},
      {"a name that is no text",
       [](Value& d) { d["settings"]["name"] = 5; },
       {"TypeError", "The instrument's name must be a text, not int"}},
      {"a channel value that does not convert",
       [](Value& d) { d["channels"][0]["deadtime"] = "long"; },
       {"ValueError", "Channel 1 deadtime: invalid literal for int() with base 10: 'long'"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Value dictionary = good;
    c.spoil(dictionary);
    EXPECT_EQ(errorOf([&] { entry.setSettings(dictionary); }), c.error);
    EXPECT_EQ(entry.getName(), name);
    EXPECT_TRUE(instrument.calls.empty()) << instrument.calls.front();
  }
  entry.setSettings(good);
  EXPECT_EQ(entry.getName(), "Applied");
  EXPECT_EQ(instrument.calls,
            (std::vector<std::string>{"setDeadtime(1, 9)", "setSoftwareClock(2, 10000000.0, 10)"}));
}

TEST_F(EntrySettingsTest, BadSettingsInputFailsWithItsText) {
  struct Case {
    const char* dictionary;
    const char* kind;
    const char* message;
  };
  const Case cases[] = {
      {R"({"channels": [{"channelNumber": 1}]})", "Error",
       "You are not setting the 'settings' key in the                     json or dict being sent."},
      {R"([1, 2])", "Error",
       "You are not setting the 'settings' key in the                     json or dict being sent."},
      {R"({"settings": {"conditionalFilter": {"trigger": "1,2", "filtered": []}, "name": "Later"}})",
       "TypeError", "Wrong data structure on hardware filter operation"},
      {R"({"settings": {"conditionalFilter": {"trigger": [1], "filtered": 3}, "name": "Later"}})",
       "TypeError", "Wrong data structure on hardware filter operation"},
      {R"({"settings": {"conditionalFilter": {"trigger": [1]}, "name": "Later"}})", "KeyError", "'filtered'"},
      {R"({"settings": {"conditionalFilter": {"trigger": {"a": true}, "filtered": []}}})", "ValueError",
       "invalid literal for int() with base 10: 'a'"},
      {R"({"settings": "none"})", "TypeError", "The instrument settings must be a mapping, not str"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dictionary);
    auto owned = RecordingInstrument::small();
    auto& recorded = *owned;
    QuolvarEntry fresh(mock::mockLibrary(), std::move(owned));
    const Value defaultName = fresh.getName();
    EXPECT_EQ(errorOf([&] { fresh.setSettings(Value::parse(c.dictionary)); }),
              std::make_pair(std::string(c.kind), std::string(c.message)));
    EXPECT_EQ(fresh.getName(), defaultName);
    EXPECT_TRUE(recorded.calls.empty());
  }
}

TEST_F(EntrySettingsTest, KeyValueAndTrueIndexesByName) {
  EXPECT_EQ(callByName(entry, "getKeyValue", {Value{{"a", 1}}, "a"}), 1);
  EXPECT_EQ(callByName(entry, "getIndexesTrueValues", {Value::parse(R"({"1": true, "2": false, "3": 1})")}),
            Value::parse("[1, 3]"));
  EXPECT_EQ(callByName(entry, "getIndexesTrueValues", {Value::parse(R"(["5", 6])")}),
            Value::parse(R"(["5", 6])"));
}

}  // namespace
}  // namespace qv::db::testing
