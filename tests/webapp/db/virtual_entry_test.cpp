// The virtual instrument entry: construction, its fixed answers, its dictionary, status, and
// replay calls reaching the library object, over the simulated library.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "discovery_fakes.hpp"
#include "tests/support/photon_hdf5_write.hpp"
#include "webapp/db/backend_log.hpp"
#include "webapp/db/channel.hpp"
#include "webapp/db/quolvar_virtual_entry.hpp"
#include "webapp/mock/mock_virtual_instrument.hpp"
#include "webapp/mock/quolvar_mock.hpp"

namespace qv::db::testing {
namespace {

using qv::testing::writePhotonFile;

// A replay object that does not start at the entry's defaults, so construction shows its work.
class SlowVirtual : public mock::MockQuolvarVirtual {
 public:
  SlowVirtual() { setReplaySpeed(3.0); }
};

class VirtualEntryTest : public ::testing::Test {
 protected:
  void SetUp() override { clearBackendErrors(); }
  void TearDown() override {
    db.getQuolvars().clear();
    clearBackendErrors();
  }
  QuolvarVirtualEntry& addVirtual(const std::string& id) {
    db.createQuolvarVirtual(id);
    return dynamic_cast<QuolvarVirtualEntry&>(db.getQuolvarById(id));
  }
  Value call(const std::string& id, const std::string& method, Value args = Value::array()) {
    return db.runQuolvarFunction(id, method, args, Value::object());
  }

  InstalledLibrary installed{mock::mockLibrary()};
  QVDB db{mock::mockLibrary()};
};

TEST_F(VirtualEntryTest, ConstructionZeroesDeadTimesSetsSpeedOneAndKeepsTheIdUncut) {
  auto owned = std::make_unique<SlowVirtual>();
  SlowVirtual& object = *owned;
  ASSERT_NE(object.getDeadtime(-8), 0);
  QuolvarVirtualEntry entry(mock::mockLibrary(), std::move(owned), "replayOfAVeryLongName");
  EXPECT_EQ(entry.id(), "replayOfAVeryLongName");
  EXPECT_EQ(object.getReplaySpeed(), 1.0);
  for (int c : entry.getAllChannels()) EXPECT_EQ(object.getDeadtime(c), 0) << c;
  std::vector<int> order;
  for (Channel* channel : entry.getChannelObjects()) order.push_back(channel->getNumber());
  EXPECT_EQ(order, (std::vector<int>{1, -1, 2, -2, 3, -3, 4, -4, 5, -5, 6, -6, 7, -7, 8, -8}));
  EXPECT_EQ(entry.getPhysicalChannels(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_TRUE(entry.getIsVirtual());
  EXPECT_EQ(entry.getName(), "Virtual Quolvar ");
}

TEST_F(VirtualEntryTest, VirtualNamesCountApartFromPhysicalOnes) {
  db.createQuolvar("0000c0");
  EXPECT_EQ(addVirtual("v1").getName(), "Virtual Quolvar ");
  EXPECT_EQ(addVirtual("v2").getName(), "Virtual Quolvar 2");
  EXPECT_EQ(db.getQuolvarById("0000c0").getName(), "Quolvar ");
}

TEST_F(VirtualEntryTest, DictionaryHasSevenKeysAndTheFixedSettings) {
  QuolvarVirtualEntry& entry = addVirtual("v1");
  const Value d = entry.getSettings();
  std::vector<std::string> keys;
  for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "isVirtual", "syncedDevices", "settings", "channels",
                                            "measurements", "software_clock"}));
  EXPECT_EQ(d["settings"], Value::parse(R"({"conditionalFilter": {"trigger": [], "filtered": []},
      "normalization": true, "dac_range": [-2.5, 2.5], "model": "Quolvar Virtual",
      "name": "Virtual Quolvar ", "comments": ""})"));
  EXPECT_EQ(d["syncedDevices"], Value::array());
  EXPECT_EQ(d["channels"].size(), 16u);
  const struct {
    const char* method;
    Value args;
    Value answer;
  } fixed[] = {{"getChannelList", Value::array(), Value::parse("[-8,-7,-6,-5,-4,-3,-2,-1,1,2,3,4,5,6,7,8]")},
               {"getModel", Value::array(), "Quolvar Virtual"},
               {"getDACRange", Value::array(), Value::parse("[-2.5, 2.5]")},
               {"getTriggerLevelRange", Value::array(), Value::parse("[-2.5, 2.5]")},
               {"getPsPerClock", Value::array(), 1000},
               {"getTriggerLevel", Value::array({3}), 0.5},
               {"getEventDivider", Value::array({-3}), 1},
               {"getNormalization", Value::array(), true},
               {"getSyncedDevices", Value::array(), Value::array()},
               {"getIsVirtual", Value::array(), true}};
  for (const auto& f : fixed) EXPECT_EQ(call("v1", f.method, f.args), f.answer) << f.method;
}

TEST_F(VirtualEntryTest, ChannelsReportFixedTriggerAndDividerWhileOtherWritesReachTheObject) {
  QuolvarVirtualEntry& entry = addVirtual("v1");
  LogCapture log;
  entry.setSettings(Value::parse(R"({"settings": {}, "qvn_server": {"running": true},
      "channels": [{"channelNumber": 2, "triggerLevel": 1.25, "eventDivider": 4, "deadtime": 800,
                    "inputDelay": 30}]})"));
  const Value channel = entry.getChannelSettings()[2];  // order 1, -1, 2, ...
  EXPECT_EQ(channel["channelNumber"], 2);
  EXPECT_EQ(channel["triggerLevel"], 0.5);
  EXPECT_EQ(channel["eventDivider"], 1);
  EXPECT_EQ(channel["deadtime"], 800);
  EXPECT_EQ(channel["inputDelay"], 30);
  EXPECT_EQ(entry.getQuolvar().getTriggerLevel(2), 1.25);  // written, just not reported
  EXPECT_EQ(log.text().find("qvn"), std::string::npos) << "a network state applied to a virtual instrument";
  EXPECT_TRUE(log.has("INFO:root:No software clock data in the configuration file"));
}

TEST_F(VirtualEntryTest, NormalizationIsKeptAndPassedOnWhenTheObjectHasASetter) {
  QuolvarVirtualEntry& entry = addVirtual("v1");
  entry.setSettings(
      Value::parse(R"({"settings": {"normalization": false}, "channels": [{"channelNumber": 1}]})"));
  EXPECT_EQ(entry.getQVSettings()["normalization"], false);
  EXPECT_EQ(callByName(entry.getQuolvar(), "getNormalization"), false);

  // An object without the setter: logged at debug level, the flag still follows.
  QuolvarVirtualEntry bare(mock::mockLibrary(),
                           std::make_unique<lib::testing::FakeVirtualInstrument>("virtual"), "v2");
  LogCapture log;
  bare.setQuolvarSettings(Value::parse(R"({"settings": {"normalization": false}})"));
  EXPECT_EQ(bare.getNormalization(), false);
  EXPECT_NE(log.text().find("DEBUG:QuolvarVirtualEntry:Quolvar has no method  called                "
                            "setNormalization"),
            std::string::npos)
      << log.text();
}

TEST_F(VirtualEntryTest, TheConditionalFilterSetIsTheOneReported) {
  addVirtual("v1");
  call("v1", "setConditionalFilter", Value::parse("[[1], [2, 3]]"));
  EXPECT_EQ(call("v1", "getQVSettings")["conditionalFilter"],
            Value::parse(R"({"trigger": [1], "filtered": [2, 3]})"));
}

TEST_F(VirtualEntryTest, StatusReportsEachErrorOnceWithoutClearingOtherInstruments) {
  db.createQuolvar("0000c0");
  addVirtual("v1");
  log_handler(lib::LOGGER_ERROR, "replay file unreadable");
  EXPECT_EQ(call("v1", "getStatus")["lastError"]["message"], "replay file unreadable");
  EXPECT_EQ(call("v1", "getStatus")["lastError"], nullptr);
  EXPECT_EQ(call("0000c0", "getStatus")["lastError"]["message"], "replay file unreadable");
  log_handler(lib::LOGGER_WARNING, "second");
  EXPECT_EQ(call("v1", "getStatus")["lastError"]["message"], "second");
}

TEST_F(VirtualEntryTest, ReplayCallsReachTheLibraryObject) {
  addVirtual("v1");
  // Two recorded files of one second each: the first is still playing (speed 1) when asked.
  const auto folder =
      std::filesystem::temp_directory_path() / ("qv-virtual-entry-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string a = (folder / "a.h5").string(), b = (folder / "b.h5").string();
  for (const std::string& file : {a, b}) writePhotonFile(file, {{0, 1'000'000'000'000}, {0, 0}});
  EXPECT_EQ(call("v1", "replay", Value::array({a})), 1);
  EXPECT_EQ(call("v1", "replay", Value::array({b, 0, -1, true})), 2);
  EXPECT_EQ(call("v1", "getReplayQueue"), Value::array({a, b}));
  call("v1", "setReplaySpeed", Value::array({-1}));
  EXPECT_EQ(call("v1", "waitForCompletion", Value::array({2})), true);
  std::filesystem::remove_all(folder);
  call("v1", "setReplaySpeed", Value::array({0.5}));
  EXPECT_EQ(call("v1", "getReplaySpeed"), 0.5);
  call("v1", "stop");
  EXPECT_EQ(call("v1", "getReplayQueue"), Value::array());
  call("v1", "reset");
  EXPECT_EQ(call("v1", "getReplaySpeed"), 1.0);
  for (const char* absent :
       {"getQuolvarNetworkState", "initDefaultQuolvarNetworkState", "handleQuolvarNetwork"}) {
    EXPECT_THROW(call("v1", absent), FunctionNotFound) << absent;
  }
}

TEST_F(VirtualEntryTest, WithoutARegistryGetDBNamesTheVirtualClass) {
  QuolvarVirtualEntry entry(mock::mockLibrary(),
                            std::make_unique<lib::testing::FakeVirtualInstrument>("virtual"), "v1");
  LogCapture log;
  EXPECT_THROW(entry.getDB(), Error);
  EXPECT_TRUE(
      log.has("INFO:QuolvarVirtualEntry:This QuolvarVirtualEntry is not associated with any database"));
  EXPECT_TRUE(entry.getMeasurements().empty());
}

}  // namespace
}  // namespace qv::db::testing
