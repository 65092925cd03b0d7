// Export and restore of whole set-ups over the simulated library: a document saved from one
// set-up restores it, export never strips the live entries, the key filters, older documents.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "core/json_wire.hpp"
#include "discovery_fakes.hpp"
#include "webapp/db/config_document.hpp"
#include "webapp/db/measurement_entry.hpp"
#include "webapp/mock/quolvar_mock.hpp"

namespace qv::db::testing {
namespace {

// Init settings as the front-end's form builds them: descriptors beside "value" and "args".
Value initSettings(const Value& values) {
  Value out = Value::array();
  for (const Value& v : values) {
    out.push_back({{"pyVarName", "arg"},
                   {"displayName", "Arg"},
                   {"value", v},
                   {"args", true},
                   {"min", 0},
                   {"unit", "ps"},
                   {"inputType", "numberInput"}});
  }
  out.push_back({{"pyVarName", "note"}, {"value", "front-end only"}});
  return out;
}

class ConfigExport : public ::testing::Test {
 protected:
  void TearDown() override {
    db.getMeasurements().clear();
    db.getQuolvars().clear();
  }
  std::string measure(const std::string& qvId, const std::string& cls, const Value& args,
                      const std::string& name, const Value& json = Value::object()) {
    const Value extra =
        Value::array({{{"pyVarName", "name"}, {"value", name}}, {{"pyVarName", "comments"}, {"value", "c"}}});
    return db.createMeasurement(qvId, cls, args, Value::object(), initSettings(args), extra,
                                Value{{"name", cls}}, json)[0];
  }
  // Two instruments and a virtual one, each configured away from its defaults, and measurements
  // of three classes, one of them a timed run.
  void buildSetUp() {
    db.createQuolvar("1002c1", "HighResA");
    db.createQuolvar("0001c0");
    db.createQuolvarVirtual("V1");
    db.getQuolvarById("1002c1").setSettings(Value::parse(R"({"settings": {"name": "bench",
        "comments": "left", "conditionalFilter": {"trigger": [1], "filtered": [2, 3]}},
        "channels": [{"channelNumber": 1, "deadtime": 4000, "triggerLevel": 0.25, "name": "start"},
                     {"channelNumber": -2, "inputDelay": 70}],
        "software_clock": {"clock_channel": {"value": 3}, "input_frequency": {"value": 10000000},
                           "averaging_periods": {"value": 1000}},
        "qvn_server": {"connection_mode": {"value": "1"}, "exposed_channels": {"value": [1, 2]},
                       "port_number": {"value": 41200}, "enabled": true}})"));
    db.getQuolvarById("V1").setSettings(
        Value::parse(R"({"settings": {"normalization": false, "comments": "replay"},
        "channels": [{"channelNumber": 4, "deadtime": 900}]})"));
    measure("1002c1", "Counter", Value::parse("[[1, 2], 1000, 50]"), "timed counter",
            Value::parse(R"({"version": 0, "runStartForInfo": {"startForType": "startForClear",
                             "durationUnit": "s", "counter": 4}})"));
    measure("V1", "Histogram", Value::parse("[1, 2, 10, 100]"), "replay histogram");
    measure("0001c0", "Correlation", Value::parse("[1, 2]"), "pairs");
    // The status poll refreshes each stored clock state with the library's live values, as a
    // restore does.
    for (const auto& entry : db.getQuolvars()) entry->getStatus();
  }

  InstalledLibrary installed{mock::mockLibrary()};
  QVDB db{mock::mockLibrary()};
};

TEST_F(ConfigExport, ASavedSetUpRestoresToTheSameDocument) {
  buildSetUp();
  const Value saved = db.save();
  ASSERT_EQ(saved["quolvars"].size(), 3u);

  db.reset();  // what a fresh server has: nothing
  db.createQuolvar("0000c0");
  db.reset(saved);

  std::vector<std::string> ids;
  for (const auto& entry : db.getQuolvars()) ids.push_back(entry->id());
  EXPECT_EQ(ids, (std::vector<std::string>{"1002c1", "0001c0", "V1"}));
  EXPECT_EQ(db.save(), saved);
  std::vector<std::string> classes;
  for (const auto& m : db.getMeasurements())
    classes.push_back(m->getPyClassName() + "/" + textOf(m->getName()));
  // In document order; names count on from the measurements made before.
  EXPECT_EQ(classes, (std::vector<std::string>{"Counter/ Counter 2", "Correlation/ Correlation 2",
                                               "Histogram/ Histogram 2"}));
  // The timed run waits, stopped, for the front-end; the others acquire.
  EXPECT_EQ(db.getMeasurements()[0]->getIsRunning(), false);
  EXPECT_EQ(db.getMeasurements()[2]->getIsRunning(), true);
  EXPECT_EQ(db.getQuolvarById("1002c1").getQuolvar().getConfiguration()["resolution"], "HighResA");
}

TEST_F(ConfigExport, ExportLeavesTheLiveEntriesWhole) {
  buildSetUp();
  const Value before = db.toDict();
  const Value saved = db.save();
  EXPECT_EQ(db.toDict(), before);
  MeasurementEntry& counter = *db.getMeasurements()[0];
  EXPECT_EQ(counter.getInitSettings()[0]["displayName"], "Arg");
  EXPECT_EQ(counter.getJsonSettings()["runStartForInfo"]["counter"], 4);
  EXPECT_TRUE(before["quolvars"][0]["channels"][0].contains("virtual"));
  // ... while the saved document lacks exactly those keys.
  const Value& element = saved["quolvars"][0]["measurements"][0];
  EXPECT_EQ(element["init_settings"][0],
            Value::parse(R"({"pyVarName": "arg", "value": [1, 2], "args": true})"));
  EXPECT_EQ(element["json_settings"],
            Value::parse(R"({"version": 0, "runStartForInfo": {"startForType": "startForClear"}})"));
  std::vector<std::string> keys;
  for (auto it = element.begin(); it != element.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"init_settings", "extra_settings", "json_settings", "read_settings"}));
  EXPECT_FALSE(saved["quolvars"][0]["settings"].contains("dac_range"));
  EXPECT_FALSE(saved["quolvars"][0]["channels"][0].contains("virtual"));
}

TEST_F(ConfigExport, KeyAndInstrumentFilters) {
  EXPECT_EQ(db.toDict(), Value::parse(R"({"QuolvarVersion": ["2", "6", "0"], "quolvars": []})"));
  EXPECT_EQ(db.save(), db.toDict());
  buildSetUp();
  const Value all = db.save("ignored.json", {}, std::vector<std::string>{});
  EXPECT_EQ(all, db.toDict());
  EXPECT_TRUE(all["quolvars"][0]["settings"].contains("model"));
  EXPECT_TRUE(all["quolvars"][0]["measurements"][0].contains("id"));
  const Value one = db.runModuleFunction("save", Call{{}, Value{{"qv_filter", {"V1"}}}});
  ASSERT_EQ(one["quolvars"].size(), 1u);
  EXPECT_EQ(one["quolvars"][0]["id"], "V1");
  EXPECT_EQ(db.toDict({"V"})["quolvars"], Value::array());  // exact ids only
}

TEST_F(ConfigExport, OlderLayoutDocumentsAndJsonVersions) {
  const Value document = Value::parse(R"({"quolvars": [{"id": "V1", "isVirtual": true,
      "settings": {"name": "old replay", "comments": "kept inside settings"},
      "channels": [{"channelNumber": 1}],
      "measurements": [
        {"extra_settings": {"pyClassName": "Counter", "name": "old counter", "comments": "from before"},
         "init_settings": [{"value": [1, 2], "args": true}, {"value": 10, "args": 0}, {"value": null, "args": true}],
         "json_settings": {"version": -1, "zoom": 2}},
        {"extra_settings": [{"pyVarName": "name", "value": "new scope"}, {"pyVarName": "comments", "value": ""}],
         "read_settings": {"name": "Scope"}, "init_settings": [{"value": [1], "args": true}, {"value": 2, "args": true}]}]}]})");
  db.reset(document);
  QuolvarAll& replay = db.getQuolvarById("V1");
  EXPECT_EQ(replay.getName(), "old replay");
  EXPECT_EQ(replay.getComments(), "kept inside settings");
  ASSERT_EQ(db.getMeasurements().size(), 2u);
  MeasurementEntry& counter = *db.getMeasurements()[0];
  EXPECT_EQ(counter.getEntrySettings(), Value::parse(R"([{"pyVarName": "ifDataNormalized", "value": false},
      {"pyVarName": "hasLogYAxis", "value": false}, {"pyVarName": "name", "value": "old counter"},
      {"pyVarName": "comments", "value": "from before"}])"));
  EXPECT_EQ(counter.getJsonSettings(), Value::parse(R"({"version": 0, "zoom": 2})"));
  EXPECT_EQ(counter.getReadSettings(), Value::array());
  EXPECT_EQ(db.getMeasurements()[1]->getPyClassName(), "Scope");
  // Re-exported, the older element comes back in the current layout.
  EXPECT_EQ(db.save()["quolvars"][0]["measurements"][0]["read_settings"],
            Value::parse(R"({"name": "Counter"})"));
}

// One change to a saved document at a time: each is refused with its place and reason, and the
// running set-up (instruments, settings, measurements and their ids) stays as it was.
TEST_F(ConfigExport, AOnePlaceFaultIsRefusedWithItsPlaceAndTheSetUpStays) {
  buildSetUp();
  const Value saved = db.save();
  const Value before = db.toDict();
  struct Case {
    std::function<void(Value& quolvars)> change;
    std::string reason;
  };
  const Case cases[] = {
      {[](Value& q) {
         q[0]["software_clock"] = {{"enabled", true}};
       },
       "quolvars[0].software_clock lacks 'clock_channel'"},
      {[](Value& q) { q[0]["software_clock"]["input_frequency"]["value"] = "fast"; },
       "quolvars[0].software_clock: setSoftwareClock() argument 'input_frequency' must be float, not str"},
      {[](Value& q) {
         q[0]["qvn_server"] = {{"enabled", true}};
       },
       "quolvars[0].qvn_server lacks 'connection_mode'"},
      {[](Value& q) {
         q[0]["qvn_server"]["connection_mode"] = {{"value", "abc"}};
       },
       "quolvars[0].qvn_server: invalid literal for int() with base 10: 'abc'"},
      {[](Value& q) {
         q[0]["qvn_server"]["exposed_channels"]["value"] = {1, "two"};
       },
       "quolvars[0].qvn_server: startServer() argument 'channels' must be int, not str"},
      {[](Value& q) { q[0]["measurements"][0]["init_settings"][1]["value"] = "abc"; },
       "quolvars[0].measurements[0].init_settings: Counter() argument 'binwidth' must be int, not str"},
      {[](Value& q) { q[0]["measurements"][0]["init_settings"] = Value::array(); },
       "quolvars[0].measurements[0].init_settings: Counter() missing 1 required argument: 'channels'"},
      {[](Value& q) { q[2]["isVirtual"] = "yes"; }, "quolvars[2].isVirtual must be true or false, not str"},
      {[](Value& q) { q[1]["resolution"] = "HighRes"; },
       "quolvars[1].resolution: Unknown resolution: HighRes"},
      {[](Value& q) { q[0]["settings"]["name"] = 5; },
       "quolvars[0].settings: The instrument's name must be a text, not int"},
      {[](Value& q) { q[1]["comments"] = Value::array(); }, "quolvars[1].comments must be a text, not list"},
      {[](Value& q) { q[1]["measurements"][0]["extra_settings"][2]["value"] = 5; },
       "quolvars[1].measurements[0].extra_settings[2].value must be a text, not int"},
      {[](Value& q) { q[1]["measurements"][0]["extra_settings"][0]["value"] = "false"; },
       "quolvars[1].measurements[0].extra_settings[0].value must be true or false, not str"},
      {[](Value& q) {
         q[1]["measurements"][0]["extra_settings"].push_back({{"pyVarName", "index"}, {"value", 1}});
       },
       "quolvars[1].measurements[0].extra_settings[4] names no display setting: index"},
      {[](Value& q) {
         q[2]["measurements"][0]["json_settings"] = {{"version", 1}};
       },
       "quolvars[2].measurements[0].json_settings.version is not supported: 1"},
      {[](Value& q) { q[2]["measurements"][0]["read_settings"]["name"] = "Histogram2D"; },
       "quolvars[2].measurements[0] names no supported measurement class: Histogram2D"},
      {[](Value& q) { q[2]["channels"][0]["triggerLevel"] = "high"; },
       "quolvars[2].channels[0]: Channel 1 triggerLevel: could not convert string to float: 'high'"},
      {[](Value& q) { q[1]["settings"]["conditionalFilter"]["trigger"] = 1; },
       "quolvars[1].settings: Wrong data structure on hardware filter operation"},
      {[](Value& q) { q[1].erase("measurements"); }, "quolvars[1] lacks 'measurements'"},
      {[](Value& q) { q[2]["id"] = q[0]["id"]; }, "quolvars[2].id names an instrument twice: 1002c1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    Value document = saved;
    c.change(document["quolvars"]);
    const std::string expected = std::string(kFormattingError) + ": " + c.reason;
    EXPECT_EQ(errorOf([&] { db.reset(document); }), std::make_pair(std::string("Error"), expected));
    EXPECT_EQ(errorOf([&] { db.loadFromString(toWire(document)); }).second, expected);
    EXPECT_EQ(db.toDict(), before);
  }
}

}  // namespace
}  // namespace qv::db::testing
