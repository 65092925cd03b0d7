// What changes without a request is noted once: a run that ends by itself, not a run a request
// stopped (its own notice said so).
#include "webapp/db/run_watch.hpp"

#include <gtest/gtest.h>

#include "tests/webapp/db/discovery_fakes.hpp"
#include "webapp/db/change_log.hpp"
#include "webapp/db/measurement_entry.hpp"
#include "webapp/db/qvdb.hpp"
#include "webapp/mock/quolvar_mock.hpp"

namespace qv::db {
namespace {

class RunWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clear();
    db.createQuolvar("1002c1");
    id = db.createMeasurement("1002c1", "Histogram", Value::array({1, 2, 10, 16}))[0];
    changeLog().onNotice([this](const Notice& n) { heard.push_back(n.what + " " + n.action); });
  }
  void TearDown() override {
    changeLog().onNotice({});
    clear();
  }
  void clear() {
    db.getMeasurements().clear();
    db.getQuolvars().clear();
  }

  testing::InstalledLibrary installed{mock::mockLibrary()};
  QVDB db{mock::mockLibrary()};
  std::string id;
  std::vector<std::string> heard;
};

TEST_F(RunWatchTest, ARunThatEndsByItselfIsNotedOnceAndOneARequestEndedIsNot) {
  RunWatch& watch = runWatch();
  watch.check(db);
  EXPECT_TRUE(heard.empty()) << "a new measurement's creation was noted already";

  db.getMeasurementById(id)->getMeasurementObject().stop();  // the library ends it, no request
  watch.check(db);
  watch.check(db);
  EXPECT_EQ(heard, std::vector<std::string>{"measurement stopped"});

  heard.clear();
  db.runMeasurementFunction(id, "start", Call{});
  db.runMeasurementFunction(id, "stop", Call{});
  watch.check(db);
  EXPECT_EQ(heard, (std::vector<std::string>{"measurement start", "measurement stop"}));

  heard.clear();
  db.runMeasurementFunction(id, "start", Call{});
  db.getMeasurementById(id)->getMeasurementObject().stop();
  watch.check(db);
  EXPECT_EQ(heard, (std::vector<std::string>{"measurement start", "measurement stopped"}))
      << "a run that ended right after its request";
}

}  // namespace
}  // namespace qv::db
