#include "core/log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace qv {
namespace {

TEST(Logging, AppendsPythonStyleLinesAtTheChosenLevel) {
  const auto file =
      std::filesystem::temp_directory_path() / ("qv-log-" + std::to_string(::getpid()) + ".log");
  { std::ofstream(file) << "earlier line\n"; }
  auto early = logger("early");  // created before configuration: takes the new level and sink too
  configureLogging(INFO, file.string());
  EXPECT_EQ(effectiveLevel(), INFO);
  early->info("from {}", "early");
  logger("QVDB")->debug("hidden");
  logger("QVDB")->warn("shown");
  logger("db")->error("bad {}", 1);
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  EXPECT_EQ(text.str(), "earlier line\nINFO:early:from early\nWARNING:QVDB:shown\nERROR:db:bad 1\n");
  std::filesystem::remove(file);
}

TEST(Logging, LevelNames) {
  EXPECT_EQ(levelFromName("DEBUG"), 10);
  EXPECT_EQ(levelFromName("CRITICAL"), 50);
  EXPECT_EQ(levelFromName("debug"), std::nullopt);
}

}  // namespace
}  // namespace qv
