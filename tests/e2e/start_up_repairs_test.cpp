// A server's start clears what this user's killed processes left mid-write: temporary files of
// the settings file and of backups, a recording's cut last CSV row, empty recording files; and
// says so in its log.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tests/e2e/app_process.hpp"

namespace qv::e2e {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
  std::stringstream s;
  s << std::ifstream(p, std::ios::binary).rdbuf();
  return s.str();
}

// An id that no longer names a process.
pid_t goneProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST(StartUpRepairs, DebrisOfKilledWritesIsClearedAtStart) {
  AppTree tree;
  const fs::path home = tree.dir();
  const std::string gone = std::to_string(goneProcess());
  std::ofstream(home / ".quolvar.conf") << "[server]\n";
  const fs::path day = home / "QuolvarData" / "2026-12-18";
  fs::create_directories(day);
  fs::create_directories(home / ".quolvar-backups");
  const fs::path debris[] = {
      home / (".quolvar.conf.tmp-" + gone + "-0"),
      home / ".quolvar-backups" / ("setup-20261218-101500.000-00.json.tmp-" + gone + "-3")};
  for (const auto& file : debris) std::ofstream(file) << "[server]\n";
  const fs::path kept = home / (".quolvar.conf.tmp-" + std::to_string(::getpid()) + "-0");  // still writing
  std::ofstream(kept) << "[server]\n";
  const std::string head = "# class: Counter\n# shape: [2]\ntime,v0,v1\n0.0,1,2\n";
  std::ofstream(day / "Counter_20261218-101500.csv") << head << "0.1,3,4";

  AppProcess app(tree, {"--mock", "--min-free-space", "0"});
  for (const auto& file : debris) EXPECT_FALSE(fs::exists(file)) << file;
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_EQ(readFile(day / "Counter_20261218-101500.csv"), head);
  const std::string log = app.errors();
  EXPECT_NE(log.find("WARNING:qv-server:The last row of " + (day / "Counter_20261218-101500.csv").string() +
                     " was cut by an interrupted recording and has been removed"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("WARNING:qv-server:Removed 1 temporary file(s) of interrupted writes from " +
                     (home / ".quolvar-backups").string()),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace qv::e2e
