// What the registry asks of the instrument library itself: front-end kind, versions, usage
// statistics, and releasing every instrument on reset.
#include <gtest/gtest.h>

#include "core/pyhelpers.hpp"
#include "registry_fakes.hpp"

namespace qv::db::testing {
namespace {

class RegistryLibrary : public RegistryTest {};

TEST_F(RegistryLibrary, ConstructionAnnouncesTheWebAppFrontEnd) {
  LogCapture log;
  QVDB db{library};
  EXPECT_EQ(library.frontends, std::vector<int>{lib::FrontendType_WebApp});
  EXPECT_TRUE(log.has("INFO:QVDB:Successfully called setFrontend(1)")) << log.text();
}

TEST_F(RegistryLibrary, ConstructionSurvivesARefusedFrontEnd) {
  library.refuseFrontend = true;
  LogCapture log;
  QVDB db{library};
  const std::string text = log.text();
  // The trace stays on the record's one line.
  EXPECT_NE(
      text.find("ERROR:QVDB:Not able to call setFrontend for Quolvar backend usage statistics\\nTraceback"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("RuntimeError: front-end refused"), std::string::npos) << text;
  EXPECT_EQ(db.getBackEndVersion(), "2.6.0-43-g6e22e22");
}

TEST_F(RegistryLibrary, VersionListTakesUpToThreeParts) {
  struct Case {
    std::string version;
    std::vector<std::string> parts;
  };
  const Case cases[] = {
      {"2.6.0-43-g6e22e22", {"2", "6", "0"}},
      {"7", {"7"}},
      {"1-2", {"1", "2"}},
      {"1.2.3.4", {"1", "2", "3"}},
      {"a..b", {"a", "", "b"}},
      {"", {""}},
  };
  QVDB db{library};
  for (const auto& c : cases) {
    library.version = c.version;
    EXPECT_EQ(db.getBackEndVersionList(), c.parts) << c.version;
  }
}

TEST_F(RegistryLibrary, UsageStatisticsChangesOnlyOnATruthyStatus) {
  struct Case {
    Value change;
    int before;
    int after;
  };
  const Case cases[] = {
      {nullptr, 1, 1}, {0, 1, 1},   {false, 1, 1}, {"", 1, 1},  // nothing to change
      {"0", 1, 0},     {"2", 1, 2}, {" 2 ", 0, 2}, {2, 0, 2},  {true, 0, 1}, {2.9, 0, 2},
  };
  QVDB db{library};
  for (const auto& c : cases) {
    library.usageStatus = c.before;
    EXPECT_EQ(db.handleUsageStatistics(c.change), c.after) << textOf(c.change);
    EXPECT_EQ(library.usageStatus, c.after) << textOf(c.change);
  }
}

TEST_F(RegistryLibrary, UsageStatisticsRefusesWhatIsNoInteger) {
  QVDB db{library};
  for (const Value& bad : {Value("abc"), Value("1.0"), Value(4294967297LL)}) {
    library.usageStatus = 1;
    EXPECT_THROW(db.handleUsageStatistics(bad), ValueError) << textOf(bad);
    EXPECT_EQ(library.usageStatus, 1);
  }
}

TEST_F(RegistryLibrary, ResetWithoutDocumentReleasesEveryInstrumentAndItsMeasurements) {
  addQuolvar("0001c0");
  addQuolvar("1000c1");
  addMeasurement("1", "0001c0");
  addMeasurement("2", "1000c1");
  QVDB db{library};
  EXPECT_EQ(db.reset(), 0);
  EXPECT_EQ(library.freed, (std::vector<std::string>{"0001c0", "1000c1"}));
  EXPECT_TRUE(db.getQuolvars().empty());
  EXPECT_TRUE(db.getMeasurements().empty());
  EXPECT_EQ(callByName(db, "reset"), 0);
}

TEST_F(RegistryLibrary, ResetTriesEveryInstrumentBeforeReportingTheFirstRefusal) {
  addQuolvar("0001c0", /*releasable=*/false);
  addQuolvar("1000c1");
  addQuolvar("1001c1", /*releasable=*/false);
  addMeasurement("1", "0001c0");
  addMeasurement("2", "1000c1");
  QVDB db{library};
  try {
    db.reset();
    ADD_FAILURE() << "reset reported success although an instrument was not released";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Quolvar with serial 0001c0 could not be freed");
  }
  EXPECT_EQ(library.freed, std::vector<std::string>{"1000c1"});
  EXPECT_EQ(quolvarIds(), (std::vector<std::string>{"0001c0", "1001c1"}));
  // Every instrument's measurements went first, the refused one's too.
  EXPECT_TRUE(db.getMeasurements().empty());
}

}  // namespace
}  // namespace qv::db::testing
