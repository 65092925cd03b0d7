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

TEST(Logging, EveryRecordIsOneLineWhateverItsArgumentsHold) {
  const auto file =
      std::filesystem::temp_directory_path() / ("qv-log-escape-" + std::to_string(::getpid()) + ".log");
  configureLogging(DEBUG, file.string());
  struct Case {
    std::string argument, written;
  };
  const Case cases[] = {
      {"x\nCRITICAL:RPC:forged", "x\\nCRITICAL:RPC:forged"},
      {"a\r\nERROR:db:b", "a\\r\\nERROR:db:b"},
      {"tab\there", "tab\\there"},
      {"\x1b[2Jcleared", "\\x1b[2Jcleared"},  // a terminal's escape sequence
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"del\x7f", "del\\x7f"},
      {"c1 \xc2\x9b"
       "31m",
       "c1 \\u009b31m"},                                     // U+009B, a terminal's one-byte CSI
      {"caf\xc3\xa9 \xc2\xa0ok", "caf\xc3\xa9 \xc2\xa0ok"},  // other non-ASCII text stays
  };
  for (const auto& c : cases) logger("RPC")->info("Method name: {}", c.argument);
  logOwnLines(logger("qv-cli"), ERROR, "two\n\tlines");
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  std::string expected;
  for (const auto& c : cases) expected += "INFO:RPC:Method name: " + c.written + "\n";
  expected += "ERROR:qv-cli:two\n\tlines\n";
  EXPECT_EQ(text.str(), expected);
  EXPECT_EQ(escapeControls("a\nb"), "a\\nb");
  configureLogging(WARNING);
  std::filesystem::remove(file);
}

TEST(Logging, LevelNames) {
  EXPECT_EQ(levelFromName("DEBUG"), 10);
  EXPECT_EQ(levelFromName("CRITICAL"), 50);
  EXPECT_EQ(levelFromName("debug"), std::nullopt);
}

}  // namespace
}  // namespace qv
