#include "core/file_write.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/errors.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;

class FileWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qv-write-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string read(const fs::path& file) const {
    std::stringstream text;
    text << std::ifstream(file).rdbuf();
    return text.str();
  }
  std::size_t entries() const {
    return std::distance(fs::directory_iterator(dir_), fs::directory_iterator());
  }
  fs::path dir_;
};

TEST_F(FileWrite, WritesTheWholeTextPrivatelyAndKeepsAnExistingFileWhenAsked) {
  const fs::path file = dir_ / "settings.conf";
  EXPECT_TRUE(writeFileWhole(file, "first\n", false));
  EXPECT_EQ(read(file), "first\n");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(writeFileWhole(file, "second\n", false));
  EXPECT_EQ(read(file), "first\n");
  EXPECT_TRUE(writeFileWhole(file, "third\n"));
  EXPECT_EQ(read(file), "third\n");
  EXPECT_EQ(entries(), 1u) << "no temporary file is left";
}

TEST_F(FileWrite, AFullDiskLeavesTheOldFileOrNone) {
  // A file size limit fails the write as a full disk does (the signal it raises is ignored).
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
  const rlimit small{16, limit.rlim_max};
  const fs::path fresh = dir_ / "fresh.conf";
  const fs::path kept = dir_ / "kept.conf";
  std::ofstream(kept) << "old\n";
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string text(4096, 'x');
  EXPECT_THROW(writeFileWhole(fresh, text, false), Error);
  EXPECT_THROW(writeFileWhole(kept, text), Error);
  ::setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, previous);
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_EQ(read(kept), "old\n");
  EXPECT_EQ(entries(), 1u) << "no temporary file is left";
  // The next start writes it.
  EXPECT_TRUE(writeFileWhole(fresh, text, false));
  EXPECT_EQ(read(fresh), text);
}

TEST_F(FileWrite, TemporariesOfProcessesThatAreGoneAreRemoved) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);  // its id now names no process
  const std::string gone = std::to_string(child), alive = std::to_string(::getppid());
  struct Case {
    std::string name;
    bool removed;
  };
  const Case cases[] = {
      {"setup-1.json.tmp-" + gone + "-0", true},
      {"setup-1.json.tmp-" + gone + "-17", true},
      {"setup-2.json.tmp-" + alive + "-0", false},  // still being written
      {"setup-3.json.tmp-" + std::to_string(::getpid()) + "-1", false},
      {"other.json.tmp-" + gone + "-0", false},  // not a name asked for
      {"setup-4.json.tmp-" + gone, false},       // not the shape of a temporary's name
      {"setup-5.json.tmp-" + gone + "-x", false},
      {"setup-6.json", false},
  };
  for (const auto& c : cases) std::ofstream(dir_ / c.name) << "{}";
  fs::create_symlink(dir_ / "setup-6.json", dir_ / ("setup-7.json.tmp-" + gone + "-0"));  // a link: kept
  EXPECT_EQ(removeStaleTemporaries(dir_, "setup-"), 2);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir_ / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_symlink(dir_ / ("setup-7.json.tmp-" + gone + "-0")));
  EXPECT_EQ(removeStaleTemporaries(dir_ / "missing", ""), 0);
}

}  // namespace
}  // namespace qv
