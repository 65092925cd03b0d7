#include "core/file_write.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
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

}  // namespace
}  // namespace qv
