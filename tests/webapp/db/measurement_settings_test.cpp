// A measurement's settings: both bindings of the extra settings, the compact export, the option
// read-out and the measurement element.
#include <gtest/gtest.h>

#include "measurement_fakes.hpp"

namespace qv::db::testing {
namespace {

using Names = std::vector<std::string>;

Names namesOf(const Value& records) {
  Names out;
  for (const auto& r : records) out.push_back(r.at("pyVarName").get<std::string>());
  return out;
}

const Value& record(const Value& records, const std::string& name) {
  for (const auto& r : records)
    if (r.at("pyVarName") == name) return r;
  throw Error("no record " + name);
}

TEST_F(MeasurementTest, TheOlderLayoutBindsWithFlagsForcedOffInItsOrder) {
  struct Case {
    const char* className;
    Names names;
  };
  const Case cases[] = {
      {"Counter", {"ifDataNormalized", "hasLogYAxis", "name", "comments"}},
      {"Correlation", {"ifDataNormalized", "hasLogYAxis", "name", "comments"}},
      {"CountBetweenMarkers", {"hasLogYAxis", "name", "comments"}},
      {"Histogram", {"hasLogYAxis", "name", "comments"}},
      {"HistogramLogBins", {"ifDataNormalized", "hasLogYAxis", "name", "comments"}},
      {"Scope", {"name", "comments", "toggleStacking"}},
      {"Flim", {"name", "comments"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.className);
    const Value old = {{"pyClassName", c.className}, {"name", "old"}, {"comments", "kept"}};
    MeasurementEntry& entry = create(c.className, old, Value::array(), Value::array());
    const Value bound = entry.getExtraSettings();
    EXPECT_EQ(namesOf(bound), c.names);
    EXPECT_EQ(record(bound, "name")["value"], "old");
    EXPECT_EQ(record(bound, "name")["args"], true);
    EXPECT_FALSE(record(bound, "name").contains("options"));
    EXPECT_EQ(entry.getComments(), "kept");
    for (const char* flag : {"hasLogYAxis", "toggleStacking"}) {
      if (!entry.hasLogYAxisProperty(bound) && std::string(flag) == "hasLogYAxis") continue;
      if (!entry.hasToggleStacking(bound) && std::string(flag) == "toggleStacking") continue;
      EXPECT_EQ(record(bound, flag)["value"], false);
      EXPECT_EQ(record(bound, flag)["options"][0]["init"], true);
    }
  }
  const Value counter =
      create("Correlation", Value{{"pyClassName", "Correlation"}, {"name", "n"}, {"ifDataNormalized", true}},
             Value::array(), Value::array())
          .getExtraSettings();
  EXPECT_EQ(namesOf(counter), (Names{"ifDataNormalized", "hasLogYAxis", "name"}));
  EXPECT_EQ(record(counter, "ifDataNormalized")["value"], false) << "forced off whatever the document held";
  EXPECT_EQ(record(counter, "hasLogYAxis")["options"], Value::parse(R"([
      {"value": false, "disabled": false, "name": "Linear", "init": true},
      {"value": true, "disabled": false, "name": "Logarithmic", "init": false}])"));
  EXPECT_EQ(record(counter, "hasLogYAxis")["displayName"], "Y Axis Scale");
  EXPECT_EQ(record(counter, "name")["inputType"], "textInput");
}

TEST_F(MeasurementTest, TheCurrentLayoutAddsMissingFlagsWithoutArgs) {
  const Value counter = create("Counter", compact({{"name", "c"}, {"comments", ""}})).getExtraSettings();
  EXPECT_EQ(namesOf(counter), (Names{"ifDataNormalized", "hasLogYAxis", "name", "comments"}));
  EXPECT_EQ(counter[0], Value::parse(R"({"pyVarName": "ifDataNormalized", "displayName": "Normalized data",
      "required": false, "value": false, "inputType": "radioInput", "options": [
      {"value": false, "disabled": false, "name": "Off", "init": true},
      {"value": true, "disabled": false, "name": "On", "init": false}]})"));
  EXPECT_FALSE(counter[1].contains("args"));
  EXPECT_EQ(counter[2]["args"], true);

  const Value histogram =
      create("Histogram", compact({{"hasLogYAxis", true}, {"name", "h"}})).getExtraSettings();
  EXPECT_EQ(histogram[0]["options"], Value::parse(R"([
      {"value": false, "disabled": false, "name": "Normal", "init": false},
      {"value": true, "disabled": false, "name": "Logarithmic", "init": true}])"));
  EXPECT_EQ(histogram[0]["args"], true);

  const Value logBins = create("HistogramLogBins", compact({{"ifDataNormalized", "g2"}})).getExtraSettings();
  EXPECT_EQ(logBins[0]["defaultSelected"], "g2");
  EXPECT_EQ(logBins[0]["options"], Value::parse(R"json([{"value": "off", "disabled": false, "name": "Off"},
      {"value": "g2", "disabled": false, "name": "g(2)"}, {"value": "ps", "disabled": false, "name": "1 ps"}])json"));
  EXPECT_EQ(namesOf(logBins), (Names{"ifDataNormalized", "hasLogYAxis"}));

  // Without one, the log-bin histogram still carries its three-way record, "off".
  const Value plainLogBins = create("HistogramLogBins", compact({{"name", "l"}})).getExtraSettings();
  EXPECT_EQ(namesOf(plainLogBins), (Names{"ifDataNormalized", "hasLogYAxis", "name"}));
  EXPECT_EQ(plainLogBins[0]["value"], "off");
  EXPECT_EQ(plainLogBins[0]["defaultSelected"], "off");
  EXPECT_EQ(plainLogBins[0]["options"], logBins[0]["options"]);

  const Value scope = create("Scope", compact({{"toggleStacking", true}})).getExtraSettings();
  EXPECT_FALSE(scope[0].contains("args"));
  EXPECT_EQ(scope[0]["options"][1]["init"], true);
}

TEST_F(MeasurementTest, TheCompactExportFollowsTheOptionTableAndBindsBackToTheSameValues) {
  struct Case {
    const char* className;
    Value extra;
    Value exported;
  };
  const Case cases[] = {
      {"Countrate", compact({{"comments", "x"}, {"name", "rates"}}),
       compact({{"name", "rates"}, {"comments", "x"}})},
      {"Counter", compact({{"name", "n"}, {"comments", ""}, {"hasLogYAxis", true}}),
       compact({{"ifDataNormalized", false}, {"hasLogYAxis", true}, {"name", "n"}, {"comments", ""}})},
      {"Scope", compact({{"name", "s"}, {"toggleStacking", true}}),
       compact({{"toggleStacking", true}, {"name", "s"}})},
      {"HistogramLogBins", compact({{"ifDataNormalized", "ps"}, {"name", "l"}, {"comments", ""}}),
       compact({{"ifDataNormalized", "ps"}, {"hasLogYAxis", false}, {"name", "l"}, {"comments", ""}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.className);
    MeasurementEntry& entry = create(c.className, c.extra);
    EXPECT_EQ(entry.getEntrySettings(), c.exported);
    MeasurementEntry& restored =
        create(c.className, c.exported, Value::array(), Value{{"name", c.className}});
    EXPECT_EQ(restored.getEntrySettings(), c.exported);
  }
  MeasurementEntry& unnamed = create("Flim", compact({{"name", ""}, {"comments", ""}}));
  EXPECT_EQ(unnamed.getEntrySettings()[0]["value"], unnamed.getName())
      << "an empty name exports the entry's own";
}

TEST_F(MeasurementTest, TheMeasurementElementHasItsKeysInOrder) {
  const Value init = Value::parse(R"([{"value": 1, "args": true, "min": 0}])");
  const Value json = Value::parse(R"({"version": 0, "plot": {"color": "red"}})");
  MeasurementEntry& entry = create("Histogram", compact({{"name", "h"}, {"comments", "c"}}), init,
                                   Value{{"name", "Histogram"}}, json);
  const Value element = entry.getSettings();
  Names keys;
  for (const auto& [key, value] : element.items()) keys.push_back(key);
  EXPECT_EQ(keys, (Names{"id", "isRunning", "recording", "init_settings", "settings", "extra_settings",
                         "json_settings", "qvId"}));
  EXPECT_EQ(element["id"], entry.id());
  EXPECT_EQ(element["isRunning"], true);
  EXPECT_EQ(element["init_settings"], init);
  EXPECT_EQ(element["settings"], entry.getMeasurementSettings());
  EXPECT_EQ(element["extra_settings"], compact({{"hasLogYAxis", false}, {"name", "h"}, {"comments", "c"}}));
  EXPECT_EQ(element["json_settings"], json);
  EXPECT_EQ(element["qvId"], "0001c0");
}

TEST_F(MeasurementTest, OptionReadoutRunsEachGetterOnTheEntryOrTheLibraryObject) {
  MeasurementEntry& entry = create("TimeDifferences", compact({{"name", "td"}}));
  EXPECT_EQ(entry.getMeasurementSettings(),
            Value::parse(R"({"index": [0, 10, 20], "name": " Time Differences ",
      "comments": "", "counts": null, "ready": null, "running": true})"));
  EXPECT_EQ(callByName(entry, "getMeasurementObjectOption", {"running"}), true);
  EXPECT_EQ(callByName(entry, "getMeasurementObjectOption", {Value{{"variableName", "name"}}}),
            " Time Differences ");
  EXPECT_EQ(callByName(entry, "getSettingsOptions")[0]["functionNames"], nullptr);
  EXPECT_EQ(callByName(entry, "getSettingsOptions")[5]["functionNames"], Value({{"getter", "isRunning"}}));
}

}  // namespace
}  // namespace qv::db::testing
