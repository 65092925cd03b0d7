// Measurement entries: creation and its failures, default names, ids, dispatch, flags,
// change detection, re-creation and setSettings.
#include <gtest/gtest.h>

#include "measurement_fakes.hpp"
#include "webapp/db/init_settings_diff.hpp"

namespace qv::db::testing {
namespace {

TEST_F(MeasurementTest, CreationAnswersADecimalIdAndTheOptionReadout) {
  const Value answer = db.createMeasurement("0001c0", "Counter", Value::array({Value::array({1, 2}), 1000}),
                                            Value{{"n_values", 3}});
  ASSERT_EQ(answer.size(), 2u);
  const std::string id = answer[0].get<std::string>();
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(answer[1], Value::parse(R"({"index": [0, 10, 20], "ifDataNormalized": false, "hasLogYAxis": false,
      "name": " Counter ", "comments": "", "running": true})"));
  ASSERT_NE(library.last, nullptr);
  EXPECT_EQ(library.last->made.args, (std::vector<Value>{Value::array({1, 2}), 1000}));
  EXPECT_EQ(library.last->made.kwargs, Value({{"n_values", 3}}));
  MeasurementEntry& entry = *db.getMeasurementById(id);
  EXPECT_EQ(entry.getQuolvarsId(), "0001c0");
  EXPECT_EQ(entry.repr(), "Counter(" + id + ")");
  // Routed by name, the entry's own operations come first, the library object's after them.
  EXPECT_EQ(db.runMeasurementFunction(id, "getName", Call{}), " Counter ");
  EXPECT_EQ(db.runMeasurementFunction(id, "isRunning", Call{}), true);
  db.runMeasurementFunction(id, "stop", Call{});
  EXPECT_FALSE(library.last->running);
  EXPECT_THROW(db.runMeasurementFunction(id, "noSuchOperation", Call{}), FunctionNotFound);
}

TEST_F(MeasurementTest, DefaultNamesCountPerClassAcrossInstrumentsAndRemovals) {
  db.getQuolvars().push_back(std::make_unique<FakeQuolvar>(library, "1000c1"));
  const std::int64_t before = MeasurementEntry::measurementCount("Flim");
  auto expected = [&](std::int64_t n) { return MeasurementEntry::defaultName("Flim", before + n); };
  MeasurementEntry& first = create("Flim");
  EXPECT_EQ(first.getName(), expected(1));
  db.removeMeasurementById(first.id());
  const Value second = db.createMeasurement("1000c1", "Flim");
  EXPECT_EQ(second[1]["name"], expected(2));
  EXPECT_EQ(MeasurementEntry::measurementCount("Flim"), before + 2);

  EXPECT_EQ(MeasurementEntry::defaultName("Counter", 1), " Counter ");
  EXPECT_EQ(MeasurementEntry::defaultName("Counter", 2), " Counter 2");
  EXPECT_EQ(MeasurementEntry::defaultName("CountBetweenMarkers", 1), " Count Between Markers ");
  EXPECT_EQ(MeasurementEntry::defaultName("Histogram2D", 1), " Histogram2 D ");
}

TEST_F(MeasurementTest, IdsAreNeverReusedAndRemovalIsIdempotent) {
  std::set<std::string> ids;
  for (int i = 0; i < 20; ++i) {
    const std::string id = create("Histogram").id();
    EXPECT_TRUE(ids.insert(id).second) << id;
    if (i % 2) db.removeMeasurementById(id);  // freed memory must not bring an id back
  }
  const std::string id = *ids.begin();
  db.removeMeasurementById(id);
  EXPECT_NO_THROW(db.removeMeasurementById(id));
  EXPECT_EQ(db.getMeasurementById(id), nullptr);
}

TEST_F(MeasurementTest, FailedCreationsRegisterNothingAndLogTheirCause) {
  struct Case {
    const char* what;
    std::function<void()> create;
    std::string text;  // of the error the caller sees
    std::string logged;
  };
  const Case cases[] = {
      {"unknown instrument", [&] { db.createMeasurement("9999c9", "Counter"); },
       "Quolvar with serial number '9999c9' could not be found", ""},
      {"class outside the table", [&] { db.createMeasurement("0001c0", "Coincidences"); },
       "pyClassName must be a valid Quolvar measurement class name", ""},
      {"class the library lacks",
       [&] {
         library.classes.erase("Flim");
         db.createMeasurement("0001c0", "Flim");
       },
       "The class 'Flim' does not exist", "ERROR:QVDB:The class 'Flim' does not exist"},
      {"constructor refuses",
       [&] {
         library.refuse = true;
         db.createMeasurement("0001c0", "Counter");
       },
       "Failed initialisation of measurement 'Counter': the constructor refused its arguments",
       "ERROR:QVDB:Failed initialisation of measurement 'Counter': the constructor refused its arguments"},
      {"null json settings of a restored measurement",
       [&] {
         db.createMeasurement("0001c0", "Counter", Value::array(), Value::object(), Value::array(),
                              Value::array(), Value::object(), nullptr, true);
       },
       "Failed initialisation of measurement 'Counter': json settings of a restored measurement must not "
       "be None",
       ""},
      {"extra setting that is no display setting",
       [&] {
         db.createMeasurement("0001c0", "Counter", Value::array(), Value::object(), Value::array(),
                              compact({{"index", 1}}));
       },
       "Error initialising measurement entry in the database", ""},
      {"extra setting without value",
       [&] {
         db.createMeasurement("0001c0", "Counter", Value::array(), Value::object(), Value::array(),
                              Value::array({{{"pyVarName", "name"}}}));
       },
       "Error initialising measurement entry in the database", ""},
      {"older layout that is no mapping",
       [&] {
         db.createMeasurement("0001c0", "Counter", Value::array(), Value::object(), Value::array(),
                              Value::array(), Value::array());
       },
       "Error initialising measurement entry in the database", ""},
      {"arguments that are no list", [&] { db.createMeasurement("0001c0", "Counter", 5); },
       "createMeasurement() argument 'args' must be list, not int", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    library.refuse = false;
    LogCapture log;
    const auto [kind, text] = errorOf(c.create);
    EXPECT_FALSE(kind.empty());
    EXPECT_EQ(text, c.text);
    if (!c.logged.empty()) {
      EXPECT_TRUE(log.has(c.logged)) << log.text();
    }
    EXPECT_TRUE(db.getMeasurements().empty());
  }
}

TEST_F(MeasurementTest, ARestoredTimedRunWaitsStoppedAndEmpty) {
  struct Case {
    Value json;
    bool fromReset;
    bool running;
  };
  const Value cyclic = {{"runStartForInfo", {{"startForType", "startForClearCyclic"}}}};
  const Case cases[] = {
      {cyclic, true, false},
      {{{"runStartForInfo", {{"startForType", "startFor"}}}}, true, false},
      {{{"runStartForInfo", {{"startForType", "continuous"}}}}, true, true},
      {cyclic, false, true},
      {Value::object(), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json.dump() + (c.fromReset ? " restored" : " created"));
    MeasurementEntry& entry =
        create("Histogram", Value::array(), Value::array(), Value::object(), c.json, c.fromReset);
    EXPECT_EQ(library.last->running, c.running);
    EXPECT_EQ(library.last->clears, c.running ? 0 : 1);
    EXPECT_EQ(entry.getJsonSettings(), c.json);
  }
}

TEST(InitSettingsChange, OrderOfRecordsAndKeysDoesNotCountValuesDo) {
  const Value stored = Value::parse(R"([{"value": [1, 2], "args": true, "displayName": "Channels"},
                                        {"value": 1000, "args": true}, {"value": "ps", "unit": true}])");
  struct Case {
    const char* what;
    const char* incoming;
    bool changed;
  };
  const Case cases[] = {
      {"same", R"([{"value": [1, 2], "args": true, "displayName": "Channels"}, {"value": 1000, "args": true},
                   {"value": "ps", "unit": true}])",
       false},
      {"records reordered", R"([{"value": 1000, "args": true}, {"value": "ps", "unit": true},
                                {"args": true, "displayName": "Channels", "value": [1, 2]}])",
       false},
      {"whole float for an integer", R"([{"value": [1, 2], "args": true, "displayName": "Channels"},
                                         {"value": 1000.0, "args": true}, {"value": "ps", "unit": true}])",
       false},
      {"a value changed", R"([{"value": [1, 2], "args": true, "displayName": "Channels"},
                              {"value": 2000, "args": true}, {"value": "ps", "unit": true}])",
       true},
      {"channel order inside a value", R"([{"value": [2, 1], "args": true, "displayName": "Channels"},
                                           {"value": 1000, "args": true}, {"value": "ps", "unit": true}])",
       true},
      {"a record more", R"([{"value": [1, 2], "args": true, "displayName": "Channels"},
                            {"value": 1000, "args": true}, {"value": "ps", "unit": true}, {"value": 1}])",
       true},
      {"a key more", R"([{"value": [1, 2], "args": true, "displayName": "Channels", "min": 0},
                         {"value": 1000, "args": true}, {"value": "ps", "unit": true}])",
       true},
      {"a repeated record instead of another",
       R"([{"value": 1000, "args": true}, {"value": 1000, "args": true},
                                                   {"value": "ps", "unit": true}])",
       true},
      {"text for a number", R"([{"value": [1, 2], "args": true, "displayName": "Channels"},
                                {"value": "1000", "args": true}, {"value": "ps", "unit": true}])",
       true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(initSettingsDifference(stored, Value::parse(c.incoming)).has_value(), c.changed) << c.what;
  }
}

Value channelsInit(std::int64_t binwidth) {
  return Value::array({{{"value", Value::array({1})}, {"args", true}, {"displayName", "Channel"}},
                       {{"value", binwidth}, {"args", true}},
                       {{"value", "note"}, {"inputType", "text"}}});
}

Value settingsDict(const Value& init, const Value& extra, const Value& json = Value::object()) {
  return Value{{"init_settings", init}, {"extra_settings", extra}, {"json_settings", json}};
}

TEST_F(MeasurementTest, ChangedInitSettingsRecreateTheObjectUnderTheSameId) {
  MeasurementEntry& entry =
      create("StartStop", compact({{"name", "rates"}, {"comments", ""}}), channelsInit(1000));
  ScriptedMeasurement* first = library.last;
  const std::string id = entry.id();
  entry.setName("mine");

  entry.setSettings(settingsDict(channelsInit(1000), compact({{"name", "mine"}, {"comments", ""}})));
  EXPECT_EQ(library.last, first) << "unchanged init settings never interrupt an acquisition";

  entry.setSettings(settingsDict(channelsInit(2000), compact({{"name", "mine"}, {"comments", "c"}}),
                                 Value{{"version", 0}}));
  ASSERT_NE(library.last, first);
  EXPECT_EQ(library.last->made.args, (std::vector<Value>{Value::array({1}), 2000}));
  EXPECT_EQ(entry.id(), id);
  EXPECT_EQ(db.getMeasurementById(id), &entry);
  EXPECT_NE(entry.getIdFromMeasurementObject(), id);
  EXPECT_EQ(entry.getName(), "mine");
  EXPECT_EQ(entry.getComments(), "c");
  EXPECT_EQ(entry.getInitSettings(), channelsInit(2000));
  EXPECT_EQ(entry.getJsonSettings(), Value({{"version", 0}}));
}

TEST_F(MeasurementTest, AFailedRecreationLeavesTheMeasurementAsItWas) {
  MeasurementEntry& entry =
      create("StartStop", compact({{"name", ""}, {"comments", ""}}), channelsInit(1000));
  ScriptedMeasurement* first = library.last;
  library.refuse = true;
  EXPECT_EQ(errorOf([&] {
              entry.setSettings(settingsDict(channelsInit(5), compact({{"name", "n"}, {"comments", ""}})));
            }).first,
            "ValueError");
  EXPECT_EQ(&entry.getMeasurementObject(), first);
  EXPECT_TRUE(first->running) << "the old object was stopped although no new one was made";
  EXPECT_EQ(entry.getInitSettings(), channelsInit(1000));
  EXPECT_EQ(entry.getName(), MeasurementEntry::defaultName("StartStop", entry.getMeasurementCount()))
      << "nothing after the failed step was applied";

  library.refuse = false;  // the same request again now goes through
  entry.setSettings(settingsDict(channelsInit(5), compact({{"name", "n"}, {"comments", ""}})));
  EXPECT_NE(&entry.getMeasurementObject(), first);
}

TEST_F(MeasurementTest, SetSettingsChecksEveryRecordBeforeChangingAnything) {
  MeasurementEntry& entry = create("Correlation", Value::array(), channelsInit(1000));
  ScriptedMeasurement* first = library.last;
  const Value extraBefore = entry.getExtraSettings();
  const std::pair<const char*, Value> refused[] = {
      {"no init settings", Value{{"extra_settings", Value::array()}, {"json_settings", Value::object()}}},
      {"no name record",
       settingsDict(channelsInit(7),
                    compact({{"comments", ""}, {"ifDataNormalized", true}, {"hasLogYAxis", true}}))},
      {"a flag the entry has is missing",
       settingsDict(channelsInit(7), compact({{"name", "x"}, {"comments", ""}, {"hasLogYAxis", true}}))},
      {"a record without pyVarName", settingsDict(channelsInit(7), Value::array({{{"value", 1}}}))},
  };
  for (const auto& [what, dict] : refused) {
    SCOPED_TRACE(what);
    EXPECT_EQ(errorOf([&, &dict = dict] { entry.setSettings(dict); }).first, "KeyError");
    EXPECT_EQ(&entry.getMeasurementObject(), first) << "no data may be cleared by a refused call";
    EXPECT_EQ(entry.getExtraSettings(), extraBefore);
    EXPECT_EQ(entry.getIfDataNormalized(), false);
  }
  // A name that is no text is refused before the re-creation, not after it.
  Value named = compact({{"name", "x"}, {"comments", ""}, {"ifDataNormalized", true}, {"hasLogYAxis", true}});
  named.push_back({{"pyVarName", 5}, {"value", 1}});
  EXPECT_EQ(errorOf([&] { entry.setSettings(settingsDict(channelsInit(7), named)); }).first, "TypeError");
  EXPECT_EQ(&entry.getMeasurementObject(), first) << "no data may be cleared by a refused call";
  EXPECT_EQ(entry.getInitSettings(), channelsInit(1000));
}

TEST_F(MeasurementTest, FlagsAndNamesApplyWithoutRecreationAndStayInStepWithTheExport) {
  MeasurementEntry& entry = create("Correlation", compact({{"name", ""}, {"comments", ""}}));
  entry.setSettings(settingsDict(Value::array(), compact({{"ifDataNormalized", true},
                                                          {"hasLogYAxis", nullptr},
                                                          {"name", "g2 of A and B"},
                                                          {"comments", "night run"}})));
  EXPECT_EQ(entry.getIfDataNormalized(), true);
  EXPECT_EQ(entry.getHasLogYAxis(), false) << "a null value runs no setter";
  EXPECT_EQ(entry.getName(), "g2 of A and B");
  EXPECT_EQ(entry.getEntrySettings(), compact({{"ifDataNormalized", true},
                                               {"hasLogYAxis", nullptr},
                                               {"name", "g2 of A and B"},
                                               {"comments", "night run"}}));
  // The setters reached by name keep the exported records in step too.
  callByName(entry, "setHasLogYAxis", {true});
  callByName(entry, "setName", {"renamed"});
  EXPECT_EQ(entry.getEntrySettings(), compact({{"ifDataNormalized", true},
                                               {"hasLogYAxis", true},
                                               {"name", "renamed"},
                                               {"comments", "night run"}}));
}

TEST_F(MeasurementTest, TheLogBinHistogramsThreeWayNormalisationRoundTrips) {
  MeasurementEntry& entry =
      create("HistogramLogBins", compact({{"ifDataNormalized", "g2"}, {"name", "log"}, {"comments", ""}}));
  EXPECT_EQ(entry.getIfDataNormalizedG2(), true);
  EXPECT_EQ(entry.getIfDataNormalizedCountsPerPs(), false);
  EXPECT_EQ(entry.getData(), "g2");
  EXPECT_EQ(entry.getEntrySettings(),
            compact({{"ifDataNormalized", "g2"}, {"hasLogYAxis", false}, {"name", "log"}, {"comments", ""}}));

  for (const char* type : {"ps", "off", "g2"}) {
    SCOPED_TRACE(type);
    entry.setSettings(settingsDict(
        Value::array(),
        compact({{"ifDataNormalized", type}, {"hasLogYAxis", false}, {"name", "log"}, {"comments", ""}})));
    EXPECT_EQ(entry.getIfDataNormalizedType(), type);
    const Value stored = MeasurementEntry::getObjectByPyVarName(entry.getExtraSettings(), "ifDataNormalized");
    EXPECT_EQ(stored["value"], type);
    EXPECT_EQ(stored["defaultSelected"], type);
    EXPECT_EQ(entry.getEntrySettings()[0]["value"], type);
  }
  entry.setIfDataNormalizedCountsPerPs(true);  // both set: "ps" wins
  EXPECT_EQ(entry.getIfDataNormalizedType(), "ps");
  EXPECT_EQ(entry.getData(), "counts per ps");
  entry.setIfDataNormalizedCountsPerPs(false);
  entry.setIfDataNormalizedG2(false);
  EXPECT_EQ(entry.getData(), Value::array({1, 2, 3}));
  EXPECT_EQ(MeasurementEntry::getNormalizationByType("off"), "ifDataNormalizedG2");
  EXPECT_EQ(MeasurementEntry::getNormalizationByType("ps"), "ifDataNormalizedCountsPerPs");
}

}  // namespace
}  // namespace qv::db::testing
