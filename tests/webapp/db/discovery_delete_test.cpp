// Disconnecting: the instrument's measurements are stopped and removed, the library releases the
// instrument, then its entry leaves the registry; a released object is never reached again.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "discovery_fakes.hpp"

namespace qv::db::testing {
namespace {

using Serials = std::vector<std::string>;

class Delete : public DiscoveryTest {
 protected:
  void SetUp() override {
    DiscoveryTest::SetUp();
    for (const char* serial : {"AAAAAAAA01", "BBBBBBBB01", "CCCCCCCC01"}) db.createQuolvar(serial);
  }
  std::string lookupFailure(const std::string& serial) {
    return "Quolvar with serial number '" + serial + "' could not be found";
  }
};

TEST_F(Delete, StopsAndRemovesTheMeasurementsThenTheEntry) {
  addMeasurement("1", "AAAAAAAA01");
  addMeasurement("2", "BBBBBBBB01");
  addMeasurement("3", "AAAAAAAA01");
  addMeasurement("4", "AAAAAAAA01");
  EXPECT_TRUE(db.deleteQuolvar("AAAAAAAA01"));
  EXPECT_EQ(library.freed, Serials{"AAAAAAAA01"});
  EXPECT_EQ(stops, (Serials{"1", "3", "4"}));
  EXPECT_EQ(measurementIds(), Serials{"2"});
  EXPECT_EQ(quolvarIds(), (Serials{"BBBBBBBB01", "CCCCCCCC01"}));

  EXPECT_EQ(errorOf([&] { db.deleteQuolvar("AAAAAAAA01"); }).second, lookupFailure("AAAAAAAA01"));
  EXPECT_EQ(library.freed.size(), 1u);
}

TEST_F(Delete, PartOfAnIdRemovesTheEntryItReleased) {
  EXPECT_TRUE(db.deleteQuolvar("BBBB"));
  EXPECT_EQ(library.freed, Serials{"BBBBBBBB01"});
  EXPECT_EQ(quolvarIds(), (Serials{"AAAAAAAA01", "CCCCCCCC01"}));
}

TEST_F(Delete, ARefusedReleaseKeepsTheEntryWorkingWithoutItsMeasurements) {
  addMeasurement("1", "AAAAAAAA01");
  library.refuseFree = {"AAAAAAAA01"};
  EXPECT_EQ(errorOf([&] { db.deleteQuolvar("AAAAAAAA01"); }).second,
            "Quolvar with serial AAAAAAAA01 could not be freed");
  EXPECT_EQ(quolvarIds().size(), 3u);
  // Measurements never outlive the object they read: they went before the release was asked.
  EXPECT_TRUE(measurementIds().empty());
  EXPECT_EQ(stops, Serials{"1"});
  EXPECT_EQ(db.runQuolvarFunction("AAAAAAAA01", "getModel", Value::array(), Value::object()),
            "Quolvar Summit");
}

TEST_F(Delete, AReleasedEntryThatCouldNotBeRemovedNeverReachesItsObjectAgain) {
  ScriptedInstrument* object = library.lastOpened;  // CCCCCCCC01's
  FakeMeasurementObject& measurement = addMeasurement("5", "CCCCCCCC01");
  measurement.refuseStop = true;
  EXPECT_FALSE(db.deleteQuolvar("CCCCCCCC01"));
  EXPECT_EQ(quolvarIds().size(), 3u) << "its measurement still refers to it";
  EXPECT_TRUE(db.getQuolvarById("CCCCCCCC01").isReleased());

  const std::size_t calls = object->calls.size();
  const std::pair<std::string, Value> attempts[] = {{"setTriggerLevel", Value::array({1, 0.3})},
                                                    {"getModel", Value::array()},
                                                    {"getSettings", Value::array()}};
  for (const auto& [method, args] : attempts) {
    SCOPED_TRACE(method);
    const std::string text = errorOf([&, &method = method, &args = args] {
                               db.runQuolvarFunction("CCCCCCCC01", method, args, Value::object());
                             }).second;
    EXPECT_NE(text.find("was released"), std::string::npos) << text;
  }
  EXPECT_EQ(object->calls.size(), calls);

  // Once the measurement stops, deleting again finishes the removal without a second release.
  measurement.refuseStop = false;
  EXPECT_TRUE(db.deleteQuolvar("CCCCCCCC01"));
  EXPECT_EQ(library.freed, Serials{"CCCCCCCC01"});
  EXPECT_EQ(quolvarIds(), (Serials{"AAAAAAAA01", "BBBBBBBB01"}));
  EXPECT_TRUE(measurementIds().empty());
}

TEST_F(Delete, AllFollowsTheListAndStopsAtTheFirstRefusal) {
  EXPECT_EQ(db.deleteAllQuolvars({}), 0);
  EXPECT_EQ(quolvarIds().size(), 3u);
  EXPECT_TRUE(library.freed.empty());

  db.createQuolvar("DDDDDDDD01");
  EXPECT_EQ(callByName(db, "deleteAllQuolvars", {Value::array({"CCCCCCCC01", "AAAAAAAA01"})}), 0);
  EXPECT_EQ(library.freed, (Serials{"CCCCCCCC01", "AAAAAAAA01"}));

  library.refuseFree = {"BBBBBBBB01"};
  EXPECT_EQ(errorOf([&] {
              db.deleteAllQuolvars({"BBBBBBBB01", "DDDDDDDD01"});
            }).second,
            "Quolvar with serial BBBBBBBB01 could not be freed");
  EXPECT_EQ(quolvarIds(), (Serials{"BBBBBBBB01", "DDDDDDDD01"}));
}

TEST_F(Delete, RemovingAnEntryNeedsItsExactId) {
  EXPECT_EQ(errorOf([&] { db.removeQuolvarEntry("AAAA"); }).second,
            "The Quolvar entry with serial AAAA could not be found!");
  EXPECT_TRUE(db.removeQuolvarEntry("AAAAAAAA01"));
  EXPECT_EQ(quolvarIds(), (Serials{"BBBBBBBB01", "CCCCCCCC01"}));
}

TEST_F(Delete, ResetTriesEveryInstrumentAndReportsTheFirstRefusal) {
  addMeasurement("1", "AAAAAAAA01");
  addMeasurement("2", "BBBBBBBB01");
  library.refuseFree = {"AAAAAAAA01"};
  EXPECT_EQ(errorOf([&] { db.reset(); }).second, "Quolvar with serial AAAAAAAA01 could not be freed");
  EXPECT_EQ(library.freed, (Serials{"BBBBBBBB01", "CCCCCCCC01"}));
  EXPECT_EQ(stops, (Serials{"1", "2"}));
  EXPECT_EQ(quolvarIds(), Serials{"AAAAAAAA01"});
  EXPECT_TRUE(measurementIds().empty());

  library.refuseFree.clear();
  EXPECT_EQ(db.reset(), 0);
  EXPECT_TRUE(quolvarIds().empty());
  EXPECT_TRUE(measurementIds().empty());
}

}  // namespace
}  // namespace qv::db::testing
