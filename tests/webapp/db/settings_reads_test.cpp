// Settings replies read what does not change once (a measurement's index and bin edges, the
// library object's channel getters): after every kind of write, the next reply equals one read
// entirely by name, with nothing kept.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "core/json_wire.hpp"
#include "core/number_list.hpp"
#include "discovery_fakes.hpp"
#include "measurement_fakes.hpp"
#include "webapp/db/channel.hpp"
#include "webapp/db/measurement_entry.hpp"
#include "webapp/db/quolvar_all.hpp"
#include "webapp/db/qvdb.hpp"
#include "webapp/mock/quolvar_mock.hpp"

namespace qv::db::testing {
namespace {

// The option read-out, every getter called by name.
Value optionsByName(MeasurementEntry& m) {
  Value out = Value::object();
  for (const PropertyParameter& option : m.getSettingsOptions()) {
    if (option.hasGetter()) out[option.getName()] = m.runFunctionByName(option.getGetter(), Call{});
  }
  return out;
}

// What an instrument's getSettings must hold, read by name: each channel setting through the
// entry's getter by name, each measurement's options and running state.
void expectReadByName(QVDB& db, const std::string& serial) {
  const Value reply = db.runQuolvarFunction(serial, "getSettings", Value::array(), Value::object());
  QuolvarAll& entry = db.getQuolvarById(serial);
  ASSERT_EQ(reply["channels"].size(), entry.getChannelObjects().size());
  for (const Value& channel : reply["channels"]) {
    for (std::string_view setting : Channel::CHANNEL_SETTINGS_NAMES) {
      const std::string name(setting);
      EXPECT_EQ(channel[name], entry.quolvarObjectGetter(name, channel["channelNumber"]))
          << name << " of channel " << channel["channelNumber"];
    }
  }
  for (const Value& element : reply["measurements"]) {
    MeasurementEntry& m = *db.getMeasurementById(element["id"]);
    // As written: a kept list may carry its text, a fresh read does not.
    EXPECT_EQ(toWire(element["settings"]), toWire(optionsByName(m))) << m.repr();
    EXPECT_EQ(element["isRunning"], m.getMeasurementObject().isRunning()) << m.repr();
    EXPECT_EQ(element["init_settings"], m.getInitSettings());
  }
}

Value initSettings(int binwidth, int bins) {
  return Value::parse(R"([{"pyVarName": "click_channel", "value": 1, "args": true},
                          {"pyVarName": "start_channel", "value": 2, "args": true},
                          {"pyVarName": "binwidth", "value": )" +
                      std::to_string(binwidth) + R"(, "args": true},
                          {"pyVarName": "n_bins", "value": )" +
                      std::to_string(bins) + R"(, "args": true}])");
}

class SettingsReads : public ::testing::Test {
 protected:
  void SetUp() override {
    clear();
    db.createQuolvar("1002c1");
    histogram = db.createMeasurement("1002c1", "Histogram", Value::array({1, 2, 10, 5}), Value::object(),
                                     initSettings(10, 5))[0];
    correlation = db.createMeasurement("1002c1", "Correlation", Value::array({1, 2, 100, 4}))[0];
  }
  void TearDown() override { clear(); }
  void clear() {
    db.getMeasurements().clear();
    db.getQuolvars().clear();
  }
  Value onInstrument(const std::string& method, Value args) {
    return db.runQuolvarFunction("1002c1", method, std::move(args), Value::object());
  }
  Value onMeasurement(const std::string& id, const std::string& method, std::vector<Value> args = {}) {
    return db.runMeasurementFunction(id, method, Call{std::move(args)});
  }

  InstalledLibrary installed{mock::mockLibrary()};
  QVDB db{mock::mockLibrary()};
  std::string histogram;
  std::string correlation;
};

TEST_F(SettingsReads, EveryKindOfWriteShowsInTheNextReply) {
  struct Case {
    const char* write;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"the instrument's own setSettings",
       [&] {
         Value dict = onInstrument("getSettings", Value::array());
         dict["channels"][0]["deadtime"] = 4000;
         dict["channels"][3]["triggerLevel"] = 0.75;
         onInstrument("setSettings", Value::array({dict}));
       }},
      {"setChannelSettings by name",
       [&] {
         onInstrument(
             "setChannelSettings",
             Value::array({Value::parse(R"({"channels": [{"channelNumber": -2, "inputDelay": 77}]})")}));
       }},
      {"library setters reached through the entry",
       [&] {
         onInstrument("setDeadtime", Value::array({5, 6000}));
         onInstrument("setTriggerLevel", Value::array({5, -0.5}));
         onInstrument("setTestSignal", Value::array({5, true}));
         onInstrument("setInputDelay", Value::array({-5, 12}));
         onInstrument("setEventDivider", Value::array({5, 3}));
       }},
      {"measurement setSettings that re-creates",
       [&] {
         const Value names = Value::parse(R"([{"pyVarName": "name", "value": "h"},
                                              {"pyVarName": "comments", "value": ""},
                                              {"pyVarName": "hasLogYAxis", "value": true}])");
         onMeasurement(histogram, "setSettings",
                       {Value{{"init_settings", initSettings(20, 7)},
                              {"extra_settings", names},
                              {"json_settings", Value::object()}}});
       }},
      {"resetMeasurement by name",
       [&] { onMeasurement(correlation, "resetMeasurement", {initSettings(3, 9)}); }},
      {"library stop reached through the entry", [&] { onMeasurement(histogram, "stop"); }},
      {"library start and clear reached through the entry",
       [&] {
         onMeasurement(histogram, "start");
         onMeasurement(histogram, "clear");
       }},
      {"display flags by name", [&] { onMeasurement(correlation, "setIfDataNormalized", {true}); }},
      {"a restore of the saved set-up with other constructor settings",
       [&] {
         Value document = db.save();
         for (Value& element : document["quolvars"][0]["measurements"]) {
           if (element["read_settings"]["name"] == "Histogram")
             element["init_settings"] = initSettings(30, 4);
         }
         db.reset(document);
         histogram = db.getMeasurementsByQuolvarId("1002c1").at(0)->id();
         correlation = db.getMeasurementsByQuolvarId("1002c1").at(1)->id();
       }},
  };
  expectReadByName(db, "1002c1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.write);
    ASSERT_NO_THROW(c.run());
    expectReadByName(db, "1002c1");
  }
  // The re-created and restored measurements report their new index, not the first one's.
  EXPECT_EQ(plainValue(db.getMeasurementById(histogram)->getMeasurementSettings()["index"]),
            Value::parse("[0, 30, 60, 90]"));
}

TEST_F(SettingsReads, VirtualEntriesKeepTheirOwnChannelAnswers) {
  db.createQuolvarVirtual("replay1");
  onInstrument("setDeadtime", Value::array({1, 3000}));  // the physical one beside it
  db.runQuolvarFunction("replay1", "setTriggerLevel", Value::array({2, 0.3}), Value::object());
  expectReadByName(db, "replay1");
  expectReadByName(db, "1002c1");
}

// The library changes running state on its own: never kept.
TEST_F(MeasurementTest, RunningStateIsReadAfreshOnEveryReply) {
  MeasurementEntry& entry = create("TimeDifferences");
  EXPECT_EQ(entry.getSettings()["isRunning"], true);
  EXPECT_EQ(entry.getMeasurementSettings()["running"], true);
  library.last->running = false;  // a timed run that ended
  EXPECT_EQ(entry.getSettings()["isRunning"], false);
  EXPECT_EQ(entry.getMeasurementSettings()["running"], false);
  EXPECT_EQ(plainValue(entry.getMeasurementSettings()["index"]), Value::parse("[0, 10, 20]"));
}

}  // namespace
}  // namespace qv::db::testing
