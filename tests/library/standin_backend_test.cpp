// The stand-in backend as the program sees it: loaded with dlopen, its typed members called
// directly and by name through the program's tables, its errors caught as the system's kinds.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "library/loader.hpp"

namespace qv::lib {
namespace {

// The backend is one object per process: each test leaves it without a callback.
class StandIn : public ::testing::Test {
 protected:
  void TearDown() override { library.setLogger(nullptr); }
  Library& library = openBackend({kBackendFileName});
};

TEST_F(StandIn, NoHardwareIsAttached) {
  EXPECT_EQ(library.getVersion(), "1.0.0-0-gstandin");
  EXPECT_TRUE(library.scanQuolvar().empty());
  try {
    library.createQuolvar("", Resolution::Standard);
    ADD_FAILURE() << "opened an instrument without hardware";
  } catch (const Error& e) {  // thrown in the shared library, caught here by kind
    EXPECT_STREQ(e.what(), "No Quolvar instrument attached");
  }
  EXPECT_THROW(library.createQuolvar("1234", Resolution::HighResA), Error);
  EXPECT_THROW(library.getQuolvarModel("1234"), Error);
}

// The virtual instrument keeps its settings and answers the replay calls by name; a replay
// itself is refused, since no recorded file can be read.
TEST_F(StandIn, VirtualInstrumentKeepsSettingsAndRefusesReplay) {
  std::unique_ptr<VirtualInstrument> v = library.createQuolvarVirtual();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->getChannelList(), (std::vector<int>{-8, -7, -6, -5, -4, -3, -2, -1, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(v->getInvertedChannel(-3), 3);
  EXPECT_EQ(v->getInvertedChannel(9), CHANNEL_UNUSED);
  v->setDeadtime(-8, 0);
  v->setInputDelay(2, 150);
  EXPECT_EQ(v->getInputDelay(2), 150);
  EXPECT_EQ(v->getInputDelay(-2), 0);  // each edge its own record
  EXPECT_THROW(v->setDeadtime(9, 0), ValueError);
  callByName(*v, "setReplaySpeed", {2.0});
  EXPECT_EQ(callByName(*v, "getReplaySpeed"), 2.0);
  EXPECT_THROW(callByName(*v, "setReplaySpeed", {-1.0}), ValueError);
  EXPECT_EQ(callByName(*v, "waitForCompletion"), true);
  callByName(*v, "reset");
  EXPECT_EQ(v->getReplaySpeed(), 1.0);
  try {
    callByName(*v, "replay", {"tags.qtr"});
    ADD_FAILURE() << "a replay without a file reader pretended to run";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("'tags.qtr'"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(library.freeQuolvar(*v));
}

TEST_F(StandIn, ReportsThroughTheLogCallback) {
  std::vector<std::pair<int, std::string>> reports;
  library.setLogger([&](int level, const std::string& message) { reports.emplace_back(level, message); });
  library.setFrontend(FrontendType_WebApp);
  EXPECT_THROW(library.getQuolvarModel("1234"), Error);
  library.setLogger(nullptr);
  EXPECT_THROW(library.getQuolvarModel("1234"), Error);  // no callback: nothing reported, no crash
  EXPECT_EQ(reports, (std::vector<std::pair<int, std::string>>{
                         {LOGGER_INFO, "Front-end kind set to 1"},
                         {LOGGER_ERROR, "No Quolvar instrument with serial '1234' attached"}}));
}

TEST_F(StandIn, UsageStatisticsStatusTakesTheThreeMembersOnly) {
  for (int status : {2, 1, 0}) {
    library.setUsageStatisticsStatus(status);
    EXPECT_EQ(static_cast<int>(library.getUsageStatisticsStatus()), status);
  }
  for (int bad : {-1, 3}) EXPECT_THROW(library.setUsageStatisticsStatus(bad), ValueError);
  EXPECT_EQ(library.getUsageStatisticsStatus(), UsageStatisticsStatus::Disabled);  // refusals change nothing
}

TEST_F(StandIn, AnswersByNameThroughTheProgramsTable) {
  EXPECT_EQ(callByName(library, "getVersion"), "1.0.0-0-gstandin");
  EXPECT_EQ(callByName(library, "scanQuolvar"), Value::array());
  EXPECT_EQ(callByName(library, "setUsageStatisticsStatus", {}, Value{{"status", 2}}), Value());
  EXPECT_EQ(callByName(library, "getUsageStatisticsStatus"), 2);
  EXPECT_THROW(callByName(library, "createQuolvar"), Error);
  EXPECT_FALSE(library.api().has("freeQuolvar"));
  EXPECT_FALSE(library.api().has("setLogger"));
}

}  // namespace
}  // namespace qv::lib
