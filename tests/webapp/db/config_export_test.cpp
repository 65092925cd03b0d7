// Export and restore of whole set-ups over the simulated library: a document saved from one
// set-up restores it, export never strips the live entries, the key filters, older documents.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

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

TEST_F(ConfigExport, WhatCannotBeRestoredIsRefusedBeforeTheSetUpIsTouched) {
  buildSetUp();
  const Value before = db.toDict();
  const auto withMeasurement = [&](const char* change) {
    Value document = db.save();
    document["quolvars"][1]["measurements"][0].merge_patch(Value::parse(change));
    return document;
  };
  for (const char* change :
       {R"({"json_settings": {"version": 1}})", R"({"read_settings": {"name": "HistogramLogBins"}})",
        R"({"extra_settings": [{"pyVarName": "index", "value": 1}]})"}) {
    EXPECT_EQ(errorOf([&] { db.reset(withMeasurement(change)); }).second, kFormattingError) << change;
    EXPECT_EQ(db.toDict(), before) << change;
  }
}

}  // namespace
}  // namespace qv::db::testing
