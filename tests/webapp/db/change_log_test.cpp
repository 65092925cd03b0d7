// The change log: revisions in order, a ring that answers what a returning client missed or
// says it cannot, and the revision at which each instrument and measurement last changed.
#include "webapp/db/change_log.hpp"

#include <gtest/gtest.h>

#include "core/run_id.hpp"

namespace qv::db {
namespace {

std::vector<std::uint64_t> revisions(const std::vector<Notice>& notices) {
  std::vector<std::uint64_t> out;
  for (const Notice& n : notices) out.push_back(n.revision);
  return out;
}

TEST(ChangeLog, ARingAnswersWhatWasMissedWhileItHoldsItAll) {
  ChangeLog log(4);
  std::vector<std::uint64_t> heard;
  log.onNotice([&](const Notice& n) { heard.push_back(n.revision); });
  for (int i = 0; i < 6; ++i) log.note("measurement", {"7"}, "start");
  EXPECT_EQ(heard, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6}));
  struct Case {
    std::uint64_t seen;
    std::optional<std::vector<std::uint64_t>> missed;
  };
  const Case cases[] = {
      {6, std::vector<std::uint64_t>{}},
      {4, std::vector<std::uint64_t>{5, 6}},
      {2, std::vector<std::uint64_t>{3, 4, 5, 6}},
      {1, std::nullopt},  // revision 2 has left the ring
      {0, std::nullopt},
      {7, std::nullopt},  // never reached
  };
  for (const Case& c : cases) {
    const auto missed = log.since(c.seen);
    ASSERT_EQ(missed.has_value(), c.missed.has_value()) << c.seen;
    if (missed) {
      EXPECT_EQ(revisions(*missed), *c.missed) << c.seen;
    }
  }
  EXPECT_EQ(ChangeLog().since(0).value().size(), 0u) << "a new log has missed nothing";
  EXPECT_EQ(ChangeLog().runId(), serverRunId()) << "one id for the whole run, recordings included";
  EXPECT_EQ(ChangeLog().runId().size(), 16u);
}

TEST(ChangeLog, EachObjectKnowsWhenItLastChanged) {
  ChangeLog log;
  log.note("channel", {"1002c1"}, "setTriggerLevel");  // 1
  log.note("measurement", {"3"}, "setName");           // 2
  log.note("library", {}, "setLogLevel");              // 3: names nothing
  EXPECT_EQ(log.instrumentChangedAt("1002c1"), 1u);
  EXPECT_EQ(log.measurementChangedAt("3"), 2u);
  EXPECT_EQ(log.measurementChangedAt("1002c1"), 0u) << "instruments and measurements apart";
  EXPECT_EQ(log.instrumentChangedAt("1000c1"), 0u);
  log.note("registry", {}, "restore");  // 4: everything
  EXPECT_EQ(log.instrumentChangedAt("1000c1"), 4u);
  EXPECT_EQ(log.measurementChangedAt("3"), 4u);
  log.note("instrument", {"1002c1"}, "clock");  // 5
  log.note("instrument", {"1002c1"}, "freed");  // 6: forgotten
  EXPECT_EQ(log.instrumentChangedAt("1002c1"), 4u);
  log.note("instrument", {"1002c1"}, "opened");  // 7
  EXPECT_EQ(log.instrumentChangedAt("1002c1"), 7u);
}

TEST(ChangeLog, InstrumentOperationsNameThePartTheyChange) {
  const std::pair<const char*, const char*> cases[] = {
      {"setChannelSettings", "channel"}, {"setTriggerLevel", "channel"},
      {"setDeadtime", "channel"},        {"setConditionalFilter", "channel"},
      {"handleSoftwareClock", "clock"},  {"handleQuolvarNetwork", "sharing"},
      {"setSettings", "instrument"},     {"setName", "instrument"},
  };
  for (const auto& [method, part] : cases) EXPECT_EQ(instrumentPart(method), part) << method;
}

}  // namespace
}  // namespace qv::db
