// Set-ups over the simulated library that must never be lost: measurements made from bare
// arguments restore, one id names one instrument, a restore the library refuses half-way names
// the backup that gives the set-up back, and the measurement operations as the front-end calls them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "core/number_list.hpp"
#include "discovery_fakes.hpp"
#include "webapp/db/measurement_entry.hpp"
#include "webapp/db/setup_backup.hpp"
#include "webapp/mock/quolvar_mock.hpp"

namespace qv::db::testing {
namespace {

namespace fs = std::filesystem;

class SetUpLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("qv-home-" + std::to_string(::getpid()));
    fs::create_directories(home_);
    ::setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    db.getMeasurements().clear();
    db.getQuolvars().clear();
    fs::remove_all(home_);
  }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& entry : db.getQuolvars()) out.push_back(entry->id());
    return out;
  }
  Value run(const std::string& mId, const std::string& name, std::vector<Value> args = {},
            Value kwargs = Value::object()) {
    return db.runMeasurementFunction(mId, name, Call{std::move(args), std::move(kwargs)});
  }

  fs::path home_;
  InstalledLibrary installed{mock::mockLibrary()};
  QVDB db{mock::mockLibrary()};
};

TEST_F(SetUpLifecycle, MeasurementsMadeFromBareArgumentsRestoreFromTheirSavedDocument) {
  db.createQuolvar("1002c1");
  db.createMeasurement("1002c1", "Counter", Value::parse("[[1, 2]]"), Value{{"n_values", 5}});
  db.createMeasurement("1002c1", "Histogram", Value::parse("[1]"));
  db.getQuolvarById("1002c1")
      .getStatus();  // the clock state with the library's live values, as after a restore
  // Derived from the arguments and the class's parameters, defaults filled in, named ones in place.
  EXPECT_EQ(db.getMeasurements()[0]->getInitSettings(), Value::parse(R"([
      {"pyVarName": "channels", "value": [1, 2], "args": true},
      {"pyVarName": "binwidth", "value": 1000, "args": true},
      {"pyVarName": "n_values", "value": 5, "args": true}])"));
  const Value saved = db.save();

  db.reset(saved);
  ASSERT_EQ(db.getMeasurements().size(), 2u);
  EXPECT_EQ(db.save(), saved);
  EXPECT_EQ(plainValue(run(db.getMeasurements()[0]->id(), "getIndex")).size(), 5u);
}

// Whatever json settings creating a measurement accepted, its saved set-up restores; json
// settings that are no mapping hold no version and come back empty.
TEST_F(SetUpLifecycle, JsonSettingsThatAreNoMappingDoNotStopTheSavedSetUpRestoring) {
  db.createQuolvar("1002c1");
  for (const Value& json : {Value::parse("[1, 2]"), Value("abc"), Value(7)}) {
    db.createMeasurement("1002c1", "Histogram", Value::parse("[1]"), Value::object(), Value::array(),
                         Value::array(), Value::object(), json, true);
  }
  db.getQuolvarById("1002c1").getStatus();
  Value saved = db.save();

  db.reset(saved);
  ASSERT_EQ(db.getMeasurements().size(), 3u);
  for (Value& m : saved["quolvars"][0]["measurements"]) m["json_settings"] = Value::object();
  EXPECT_EQ(db.save(), saved);
}

TEST_F(SetUpLifecycle, InitSettingsThatCannotMakeTheMeasurementAgainAreRefusedAtCreation) {
  db.createQuolvar("1002c1");
  const std::pair<Value, std::string> cases[] = {
      {"abc", "init_settings must be a list of records, not str"},
      {Value::array({5}), "an init setting must be a mapping, not int"},
      // Records whose arguments would not make the class: its saved set-up could not be restored.
      {Value::parse(R"([{"value": "abc", "args": true}])"),
       "init_settings cannot make a Histogram again: Histogram() argument 'click_channel' must be int, not "
       "str"},
      {Value::parse(R"([{"value": 1, "args": false}])"),
       "init_settings cannot make a Histogram again: Histogram() missing 1 required argument: "
       "'click_channel'"},
  };
  for (const auto& [init, text] : cases) {
    EXPECT_EQ(errorOf([&, &init = init] {
                db.createMeasurement("1002c1", "Histogram", Value::parse("[1]"), Value::object(), init);
              }),
              std::make_pair(std::string("TypeError"), text));
  }
  EXPECT_TRUE(db.getMeasurements().empty());
}

TEST_F(SetUpLifecycle, OneIdNamesOneInstrumentWhicheverKindOpensFirst) {
  const std::pair<std::string, std::string> clash{"ValueError",
                                                  "A Quolvar with id '1002c1' is registered already"};
  db.createQuolvarVirtual("1002c1");
  EXPECT_EQ(errorOf([&] { db.createQuolvar("1002c1"); }), clash);
  EXPECT_EQ(ids(), std::vector<std::string>{"1002c1"});
  db.reset();

  db.createQuolvar("1002c1");
  EXPECT_EQ(errorOf([&] { db.createQuolvarVirtual("1002c1"); }), clash);
  EXPECT_EQ(ids(), std::vector<std::string>{"1002c1"});
  db.reset();

  // The library's own choice of instrument clashes only once it is open: it is given back.
  // (The simulated library's free list is the process's: other tests may have taken instruments.)
  const std::string first = mock::mockLibrary().scanQuolvar().front();
  db.createQuolvarVirtual(first);
  EXPECT_EQ(errorOf([&] { db.createQuolvar(""); }).second,
            "A Quolvar with id '" + first + "' is registered already");
  EXPECT_EQ(ids(), std::vector<std::string>{first});
  const Value scan = db.scanQuolvar();
  EXPECT_EQ(std::count_if(scan.begin(), scan.end(), [&](const Value& e) { return e["id"] == first; }), 1);
  const auto free = mock::mockLibrary().scanQuolvar();
  EXPECT_NE(std::find(free.begin(), free.end(), first), free.end()) << "the instrument was given back";
}

TEST_F(SetUpLifecycle, ARestoreTheLibraryRefusesNamesTheBackupThatGivesTheSetUpBack) {
  db.createQuolvar("1002c1");
  db.createQuolvarVirtual("V1");
  db.createMeasurement("1002c1", "Countrate", Value::parse("[[1]]"));
  for (const auto& entry : db.getQuolvars()) entry->getStatus();
  const Value running = db.save();
  Value refused = running;
  refused["quolvars"][0]["software_clock"]["clock_channel"]["value"] = 99;  // no such input

  LogCapture log;
  const auto [kind, text] = errorOf([&] { db.reset(refused); });
  EXPECT_EQ(kind, "Error");
  const std::string note = " The set-up before the restore was saved in ";
  ASSERT_NE(text.find(note), std::string::npos) << text;
  EXPECT_TRUE(text.starts_with("Channel 99 was not found!! The set-up")) << text;
  const fs::path backup = text.substr(text.find(note) + note.size());
  EXPECT_EQ(backup.parent_path(), home_ / ".quolvar-backups");
  EXPECT_TRUE(log.has("ERROR:QVDB:The restore failed: " + text)) << log.text();
  EXPECT_EQ(db.listBackups(), std::vector<std::string>{backup.filename().string()});

  db.loadBackup(backup.filename().string());
  EXPECT_EQ(db.save(), running);
  EXPECT_EQ(errorOf([&] { db.loadBackup("../.quolvar-backups/" + backup.filename().string()); }).first,
            "ValueError");
}

TEST_F(SetUpLifecycle, OnlyTheNewestTenBackupsAreKept) {
  db.createQuolvarVirtual("V1");
  const Value document = db.save();
  std::vector<std::string> made;
  for (int i = 0; i < 12; ++i) {
    db.reset(document);
    made.push_back(db.listBackups().front());
  }
  const std::vector<std::string> kept(made.rbegin(), made.rbegin() + 10);
  EXPECT_EQ(db.listBackups(), kept);
  // A set-up that replaces nothing saves nothing.
  db.reset();
  db.reset(document);
  EXPECT_EQ(db.listBackups(), kept);
}

// Backups are named after the newest one, also when its time is later than the clock's (the clock
// was set back); a file of another name is no backup: not listed, not counted, never removed.
TEST_F(SetUpLifecycle, BackupNamesFollowTheNewestAndOtherFilesAreLeftAlone) {
  const fs::path folder = home_ / ".quolvar-backups";
  fs::create_directories(folder);
  for (const char* name :
       {"setup-x.json", "setup-20261318-000000.000-00.json", "setup-29991231-235959.999-98.json"})
    std::ofstream(folder / name) << "{}";
  const Value document = Value::parse(R"({"quolvars": []})");
  const char* expected[] = {"setup-29991231-235959.999-99.json", "setup-30000101-000000.000-00.json",
                            "setup-30000101-000000.000-01.json"};
  for (const char* name : expected) EXPECT_EQ(writeBackup(folder, document).filename(), name);
  EXPECT_EQ(backupNames(folder), std::vector<std::string>({expected[2], expected[1], expected[0],
                                                           "setup-29991231-235959.999-98.json"}));
  for (int i = 0; i < 10; ++i) writeBackup(folder, document);
  EXPECT_EQ(backupNames(folder).size(), kKeptBackups);
  EXPECT_TRUE(fs::exists(folder / "setup-x.json"));
  EXPECT_TRUE(fs::exists(folder / "setup-20261318-000000.000-00.json"));
  EXPECT_EQ(errorOf([&] { db.loadBackup("setup-x.json"); }).first, "ValueError");
}

// Servers of one user restoring at the same moment back up into one folder: none is refused
// because another took its name in the same millisecond.
TEST_F(SetUpLifecycle, BackupsWrittenAtOnceEachGetANameOfTheirOwn) {
  const fs::path folder = home_ / ".quolvar-backups";
  const Value document = Value::parse(R"({"quolvars": []})");
  std::mutex lock;
  std::set<std::string> names;
  std::vector<std::string> failures;
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        try {
          const std::string name = writeBackup(folder, document).filename().string();
          std::lock_guard held(lock);
          names.insert(name);
        } catch (const std::exception& e) {
          std::lock_guard held(lock);
          failures.push_back(e.what());
        }
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(failures, std::vector<std::string>{});
  EXPECT_EQ(names.size(), 100u);
}

TEST_F(SetUpLifecycle, ExtraSettingsEveryReportCouldNotReadAreRefusedWhereTheyAreSet) {
  db.createQuolvar("1002c1");
  const std::string counter = db.createMeasurement("1002c1", "Counter", Value::parse("[[1]]"))[0];
  const Value before = run(counter, "getExtraSettings");
  const struct {
    const char* records;
    const char* text;
  } refused[] = {
      {R"([{"pyVarName": "name"}])", "not {'pyVarName': 'name'}"},
      {R"([{"value": "x"}])", "not {'value': 'x'}"},
      {R"([{"pyVarName": 3, "value": "x"}])", "not {'pyVarName': 3, 'value': 'x'}"},
      {R"([{"pyVarName": "name", "value": ""}, 7])", "not 7"},
      {R"({"pyVarName": "name", "value": ""})", "extra_settings must be a list of records, not dict"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.records);
    const auto [kind, text] = errorOf([&] { run(counter, "setExtraSettings", {Value::parse(c.records)}); });
    EXPECT_EQ(kind, "TypeError");
    EXPECT_TRUE(text.ends_with(c.text)) << text;
    EXPECT_EQ(run(counter, "getExtraSettings"), before);
  }
  // Records that every report can read are kept as they came, and the set-up still saves.
  const Value records =
      Value::parse(R"([{"pyVarName": "name", "value": "kept"}, {"pyVarName": "x", "value": 1}])");
  run(counter, "setExtraSettings", {records});
  EXPECT_EQ(run(counter, "getExtraSettings"), records);
  db.reset(db.save());
  EXPECT_EQ(db.getMeasurements().size(), 1u);
}

TEST_F(SetUpLifecycle, MeasurementOperationsAsTheFrontEndCallsThem) {
  db.createQuolvar("1002c1");
  const std::string counter = db.createMeasurement("1002c1", "Counter", Value::parse("[[1]]"))[0];
  const struct {
    const char* op;
    Value value;
    std::string text;
  } refused[] = {
      {"setIfDataNormalized", "false", "setIfDataNormalized() argument 'value' must be bool, not str"},
      {"setHasLogYAxis", 1, "setHasLogYAxis() argument 'value' must be bool, not int"},
      {"setToggleStacking", nullptr,
       "setToggleStacking() argument 'toggleStacking' must be bool, not NoneType"},
      {"setName", 5, "setName() argument 'name' must be str, not int"},
      {"setComments", Value::array(), "setComments() argument 'comments' must be str, not list"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(errorOf([&] { run(counter, c.op, {c.value}); }),
              std::make_pair(std::string("TypeError"), c.text));
  }
  EXPECT_EQ(run(counter, "getIfDataNormalized"), false);
  EXPECT_EQ(run(counter, "getName"), db.getMeasurementById(counter)->getName());

  // setSettings checks every value it would set before it changes anything.
  Value settings = db.getMeasurementById(counter)->getSettings();
  Value extra =
      Value::parse(R"([{"pyVarName": "name", "value": "renamed"}, {"pyVarName": "comments", "value": ""},
      {"pyVarName": "ifDataNormalized", "value": "yes"}, {"pyVarName": "hasLogYAxis", "value": true}])");
  EXPECT_EQ(errorOf([&] {
              run(counter, "setSettings",
                  {Value{{"init_settings", settings["init_settings"]},
                         {"extra_settings", extra},
                         {"json_settings", Value::object()}}});
            }).second,
            "setIfDataNormalized() argument 'value' must be bool, not str");
  EXPECT_NE(run(counter, "getName"), "renamed");

  // The operation's own arguments follow its name; startFor's first one is the duration.
  run(counter, "runFunctionByName", {"setName", "by name"});
  EXPECT_EQ(run(counter, "getName"), "by name");
  run(counter, "runFunctionByName", {"setComments"}, Value{{"comments", "named"}});
  EXPECT_EQ(run(counter, "getComments"), "named");
  EXPECT_EQ(run(counter, "startFor", {}, Value{{"duration", 1000000}, {"clear", false}}), nullptr);
  EXPECT_EQ(run(counter, "runFunctionByName", {"startFor"}, Value{{"duration", 5}}), nullptr);
  EXPECT_EQ(run(counter, "isNumber", {true}), true);
  EXPECT_EQ(run(counter, "isNumber", {" -3 "}), true);
  EXPECT_EQ(run(counter, "isNumber", {"3.0"}), false);

  // A restored measurement whose json settings are no mapping asks for no timed run: it acquires.
  const Value made = db.createMeasurement(
      "1002c1", "Histogram", Value::parse("[1]"), Value::object(), Value::array(), Value::array(),
      Value::object(), Value::parse(R"([{"runStartForInfo": {"startForType": "startFor"}}])"), true);
  EXPECT_EQ(run(made[0], "isRunning"), true);
}

}  // namespace
}  // namespace qv::db::testing
