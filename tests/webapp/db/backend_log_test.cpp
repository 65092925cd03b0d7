#include "webapp/db/backend_log.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "registry_fakes.hpp"
#include "webapp/db/instrument_library.hpp"

namespace qv::db::testing {
namespace {

class BackendLog : public ::testing::Test {
 protected:
  void SetUp() override { clearBackendErrors(); }
  void TearDown() override { clearBackendErrors(); }

  static std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto& record : backendErrors()) out.push_back(record["message"]);
    return out;
  }
};

TEST_F(BackendLog, KeepsWarningsAndErrorsUnlessTheyRepeatTheLastOne) {
  struct Case {
    std::vector<std::pair<int, std::string>> reports;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {{{lib::LOGGER_INFO, "info"}}, {}},
      {{{lib::LOGGER_WARNING, "A"}, {lib::LOGGER_WARNING, "A"}}, {"A"}},
      {{{lib::LOGGER_WARNING, "A"}, {lib::LOGGER_ERROR, "B"}, {lib::LOGGER_WARNING, "A"}}, {"A", "B", "A"}},
      {{{lib::LOGGER_WARNING, "A"}, {lib::LOGGER_INFO, "B"}, {lib::LOGGER_ERROR, "A"}}, {"A"}},
      {{{lib::LOGGER_ERROR + 10, "critical"}}, {"critical"}},
  };
  for (const auto& c : cases) {
    clearBackendErrors();
    for (const auto& [level, message] : c.reports) log_handler(level, message);
    EXPECT_EQ(messages(), c.kept);
  }
}

TEST_F(BackendLog, RecordsCarryMessageAndLevelAndAreLoggedAtDebug) {
  LogCapture log;
  EXPECT_EQ(lastBackendError(), Value());
  log_handler(lib::LOGGER_ERROR, "lost sync");
  EXPECT_TRUE(log.has("DEBUG:db:BACKEND LOGGER: level: 40 message: lost sync")) << log.text();
  EXPECT_EQ(lastBackendError(), Value::parse(R"({"message": "lost sync", "level": 40})"));
  EXPECT_EQ(lastBackendError(),
            Value::parse(R"({"message": "lost sync", "level": 40})"));  // reading keeps it
  EXPECT_EQ(takeLastBackendError()["message"], "lost sync");
  EXPECT_EQ(lastBackendError(), Value());
  EXPECT_EQ(takeLastBackendError(), Value());
}

TEST_F(BackendLog, KeepsOnlyTheMostRecentRecords) {
  const int total = static_cast<int>(kBackendLogCapacity) + 500;
  for (int i = 0; i < total; ++i)
    log_handler(lib::LOGGER_WARNING, std::string("w").append(std::to_string(i)));
  auto kept = messages();
  ASSERT_EQ(kept.size(), kBackendLogCapacity);
  EXPECT_EQ(kept.front(), "w500");
  EXPECT_EQ(kept.back(), std::string("w").append(std::to_string(total - 1)));
}

// The library reports from its own threads while requests read and empty the list.
TEST_F(BackendLog, ConcurrentReportsKeepEveryDistinctMessageAndNoAdjacentRepeat) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 100;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < kPerThread; ++i)
          log_handler(lib::LOGGER_WARNING, std::to_string(t) + ":" + std::to_string(i));
      });
    }
  }
  auto kept = messages();
  EXPECT_EQ(kept.size(), static_cast<std::size_t>(kThreads * kPerThread));
  std::vector<int> next(kThreads, 0);  // each thread's messages arrive in its own order
  for (const auto& m : kept) {
    const int t = std::stoi(m.substr(0, m.find(':')));
    EXPECT_EQ(m, std::to_string(t) + ":" + std::to_string(next[t]++));
  }

  // Two messages in turn from every thread: whatever the interleaving, a kept record never
  // repeats the one before it.
  clearBackendErrors();
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < 5000; ++i) {
          log_handler(lib::LOGGER_ERROR, (i + t) % 2 ? "A" : "B");
          if (i % 100 == 0) (void)lastBackendError();
        }
      });
    }
  }
  kept = messages();
  ASSERT_FALSE(kept.empty());
  for (std::size_t i = 1; i < kept.size(); ++i) ASSERT_NE(kept[i], kept[i - 1]) << "at record " << i;
}

TEST(BackendLogStartUp, RegistersTheHandlerWithTheInstrumentLibrary) {
  FakeLibrary library;
  lib::setInstrumentLibrary(&library);
  clearBackendErrors();
  loadInstrumentLibrary();
  ASSERT_TRUE(library.logCallback);
  library.logCallback(lib::LOGGER_WARNING, "from the library");
  EXPECT_EQ(lastBackendError()["message"], "from the library");
  clearBackendErrors();
  lib::setInstrumentLibrary(nullptr);
}

}  // namespace
}  // namespace qv::db::testing
