// Scanning: registered instruments first with their synced devices and measurements, then the
// found serials that belong to none of them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "discovery_fakes.hpp"
#include "webapp/mock/quolvar_mock.hpp"

namespace qv::db::testing {
namespace {

using Serials = std::vector<std::string>;

TEST_F(DiscoveryTest, OnlyDbListsTheRegisteredWithoutAskingTheLibraryForSerials) {
  EXPECT_EQ(db.scanQuolvar(true), Value::array());
  db.createQuolvar("AAAAAAAA01");
  library.found = {"AAAAAAAA01", "BBBBBBBB01"};
  EXPECT_EQ(idsOf(db.scanQuolvar(true)), Serials{"AAAAAAAA01"});
  EXPECT_EQ(library.scans, 0);
  EXPECT_EQ(idsOf(db.scanQuolvar()), (Serials{"AAAAAAAA01", "BBBBBBBB01"}));
  EXPECT_EQ(library.scans, 1);
}

TEST_F(DiscoveryTest, SyncedSerialsAreListedOnlyUnderTheirOwnInstrument) {
  library.librarySerials = {{"A", "AAAAAAAA01, BBBBBBBB01"}, {"C", "CCCCCCCC01,DDDDDDDD01 , EEEEEEEE01"}};
  db.createQuolvar("A");
  db.createQuolvar("C");
  library.found = {"FFFFFFFF01", "EEEEEEEE01", "BBBBBBBB01", "AAAAAAAA01", "CCCCCCCC01", "DDDDDDDD01"};
  library.modelAsks.clear();

  const Value scan = db.scanQuolvar();
  EXPECT_EQ(idsOf(scan), (Serials{"AAAAAAAA01", "CCCCCCCC01", "FFFFFFFF01"}));
  EXPECT_EQ(scan[0]["syncedDevices"], Value::parse(R"([
      {"serial": "BBBBBBBB01", "model": "Model of BBBBBBBB01", "firmware_version": "FW 7"}])"));
  Serials synced;
  for (const auto& device : scan[1]["syncedDevices"]) synced.push_back(device["serial"]);
  EXPECT_EQ(synced, (Serials{"DDDDDDDD01", "EEEEEEEE01"}));
  // A registered instrument's own model comes from its object, a found one's from the library.
  EXPECT_EQ(scan[0]["model"], "Quolvar Summit");
  EXPECT_EQ(scan[2], Value::parse(R"({"id": "FFFFFFFF01", "model": "Model of FFFFFFFF01", "active": 0})"));
  EXPECT_EQ(library.modelAsks, (Serials{"BBBBBBBB01", "DDDDDDDD01", "EEEEEEEE01", "FFFFFFFF01"}));

  // An instrument that another one lists as synced is named by the library, not by its object.
  db.createQuolvar("DDDDDDDD01");
  library.modelAsks.clear();
  const Value again = db.scanQuolvar();
  EXPECT_EQ(idsOf(again), (Serials{"AAAAAAAA01", "CCCCCCCC01", "DDDDDDDD01", "FFFFFFFF01"}));
  EXPECT_EQ(again[2]["model"], "Model of DDDDDDDD01");
}

TEST_F(DiscoveryTest, LongSerialsAreCutToTenWhileTheirModelIsAskedWithTheWholeSerial) {
  db.createQuolvar("LONGSERIAL0001");
  library.found = {"LONGSERIAL0001", "OTHERSERIAL0002", "SHORT1"};
  library.modelAsks.clear();
  const Value scan = db.scanQuolvar();
  // The registered one is recognised by its cut, so it is not listed a second time as inactive.
  EXPECT_EQ(idsOf(scan), (Serials{"LONGSERIAL", "OTHERSERIA", "SHORT1"}));
  EXPECT_EQ(scan[0]["active"], 1);
  EXPECT_EQ(scan[1]["model"], "Model of OTHERSERIAL0002");
  EXPECT_EQ(library.modelAsks, (Serials{"OTHERSERIAL0002", "SHORT1"}));
}

TEST_F(DiscoveryTest, ASerialWithoutModelIsListedWithNullAndTheScanGoesOn) {
  library.librarySerials = {{"A", "AAAAAAAA01, BBBBBBBB01"}};
  db.createQuolvar("A");
  library.found = {"XY", "CCCCCCCC01"};
  library.unnamed = {"XY", "BBBBBBBB01"};
  LogCapture log;
  const Value scan = db.scanQuolvar();
  EXPECT_EQ(idsOf(scan), (Serials{"AAAAAAAA01", "XY", "CCCCCCCC01"}));
  EXPECT_EQ(scan[0]["syncedDevices"][0]["model"], nullptr);
  EXPECT_EQ(scan[1], Value::parse(R"({"id": "XY", "model": null, "active": 0})"));
  EXPECT_EQ(scan[2]["model"], "Model of CCCCCCCC01");
  EXPECT_TRUE(log.has("WARNING:QVDB:The model of the serial 'XY' is not known: no model for XY"))
      << log.text();
  // The instrument's own settings read on as well.
  EXPECT_EQ(db.getQuolvarById("AAAAAAAA01").getSettings()["syncedDevices"][0]["model"], nullptr);
}

// The simulated library's six instruments, as the front-end sees them.
class MockScan : public DiscoveryTest {
 protected:
  InstalledLibrary mock_{mock::mockLibrary()};
  QVDB db{mock::mockLibrary()};  // in place of the scripted library's registry
};

TEST_F(MockScan, OpenedInstrumentComesFirstAndAFreedOneLast) {
  const Value fresh = db.scanQuolvar();
  EXPECT_EQ(fresh, Value::parse(R"([
      {"id": "0000c0", "model": "Quolvar Sprint", "active": 0},
      {"id": "0001c0", "model": "Quolvar Summit", "active": 0},
      {"id": "0002c0", "model": "Quolvar Summit", "active": 0},
      {"id": "1000c1", "model": "Quolvar Sprint", "active": 0},
      {"id": "1001c1", "model": "Quolvar Summit", "active": 0},
      {"id": "1002c1", "model": "Quolvar Summit", "active": 0}])"));

  db.createQuolvar("0001c0", "HighResB");
  addMeasurement("7", "0001c0", "Histogram");
  addMeasurement("8", "1002c1", "Counter");
  addMeasurement("9", "0001c0", "Countrate");
  const Value scan = db.scanQuolvar();
  EXPECT_EQ(idsOf(scan), (Serials{"0001c0", "0000c0", "0002c0", "1000c1", "1001c1", "1002c1"}));
  Serials keys;
  for (const auto& [key, value] : scan[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (Serials{"id", "active", "syncedDevices", "qvConfiguration", "model", "measurements"}));
  EXPECT_EQ(scan[0]["active"], 1);
  EXPECT_EQ(scan[0]["syncedDevices"], Value::array());
  EXPECT_EQ(scan[0]["qvConfiguration"]["resolution"], "HighResB");
  EXPECT_EQ(scan[0]["model"], "Quolvar Summit");
  EXPECT_EQ(
      scan[0]["measurements"],
      Value::array(
          {Value{{"id", measurements.entry("7").id()}, {"pyClassName", "Histogram"}, {"recording", false}},
           Value{{"id", measurements.entry("9").id()}, {"pyClassName", "Countrate"}, {"recording", false}}}));

  EXPECT_TRUE(db.deleteQuolvar("0001c0"));
  EXPECT_EQ(idsOf(db.scanQuolvar()), (Serials{"0000c0", "0002c0", "1000c1", "1001c1", "1002c1", "0001c0"}));
}

TEST_F(MockScan, AnInstrumentRenamedToAShortSerialStaysListedAfterItIsFreed) {
  db.createQuolvar("1000c1");
  db.getQuolvarById("1000c1").runFunctionByName("setSerial", Call{{"ab"}});
  EXPECT_TRUE(db.deleteQuolvar("1000c1"));
  const Value scan = db.scanQuolvar();
  EXPECT_EQ(scan.back(), Value::parse(R"({"id": "ab", "model": null, "active": 0})"));
  EXPECT_EQ(scan.size(), 6u);
  EXPECT_THROW(db.createQuolvar("ab"), Error);  // it cannot be opened again, but nothing else breaks
  EXPECT_EQ(db.createQuolvar("1001c1")["id"], "1001c1");
}

}  // namespace
}  // namespace qv::db::testing
