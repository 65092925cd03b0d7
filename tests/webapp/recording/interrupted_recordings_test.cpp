// What a killed recording leaves, repaired at start: cut CSV rows trimmed, empty files removed,
// and nothing else touched (files of running recordings, the user's own CSV files, links).
#include "webapp/recording/interrupted_recordings.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "webapp/recording/new_file.hpp"

namespace qv::rec {
namespace {

namespace fs = std::filesystem;

class InterruptedRecordings : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qv-interrupted-XXXXXX";
    root_ = ::mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(root_); }
  static void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  static std::string read(const fs::path& file) {
    std::stringstream text;
    text << std::ifstream(file, std::ios::binary).rdbuf();
    return text.str();
  }
  static void age(const fs::path& file) {
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }

  fs::path root_;
};

TEST_F(InterruptedRecordings, CutRowsAreTrimmedAndEmptyFilesRemovedAndNothingElseIsTouched) {
  const fs::path day = root_ / "2026-12-18";
  const std::string head = "# class: Counter\n# shape: [2]\ntime,v0,v1\n";
  struct Case {
    fs::path file;
    std::string text;
    std::string after;  // "-" when removed
  };
  const std::string cut = head + "0.0,1,2\n0.1,3,4\n0.2,5,";
  const std::vector<Case> cases = {
      {day / "cut.csv", cut, head + "0.0,1,2\n0.1,3,4\n"},
      {day / "cut-in-number.csv", head + "0.0,1,2\n0.1,38", head + "0.0,1,2\n"},
      {day / "whole.csv", head + "0.0,1,2\n", head + "0.0,1,2\n"},
      {day / "header-cut.csv", "# class: Cou", "-"},
      {day / "user.csv", "a,b\n1,2", "a,b\n1,2"},  // not a recording's: the user's own
      {day / "notes.txt", "# a\nb", "# a\nb"},
      {day / "empty.h5", "", "-"},
      {day / "empty.csv", "", "-"},
      {root_ / "not-a-day" / "cut.csv", cut, cut},
      {root_ / "cut.csv", cut, cut},
  };
  for (const auto& c : cases) {
    write(c.file, c.text);
    age(c.file);
  }
  // Held by a running recording, or created a moment ago: left as they are.
  write(day / "held.csv", cut);
  const NewFile held(day / "held.csv", ::open((day / "held.csv").c_str(), O_RDWR));
  write(day / "just-created.h5", "");
  // A link named like a recording, to a file outside.
  write(root_ / "outside.csv", cut);
  fs::create_symlink(root_ / "outside.csv", day / "link.csv");

  const Repairs repairs = repairInterruptedRecordings(root_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    if (c.after == "-") {
      EXPECT_FALSE(fs::exists(c.file));
    } else {
      EXPECT_EQ(read(c.file), c.after);
    }
  }
  EXPECT_EQ(read(day / "held.csv"), cut);
  EXPECT_TRUE(fs::exists(day / "just-created.h5"));
  EXPECT_EQ(read(root_ / "outside.csv"), cut);
  auto trimmed = repairs.trimmed, removed = repairs.removed;
  std::sort(trimmed.begin(), trimmed.end());
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(trimmed, (std::vector<fs::path>{day / "cut-in-number.csv", day / "cut.csv"}));
  EXPECT_EQ(removed, (std::vector<fs::path>{day / "empty.csv", day / "empty.h5", day / "header-cut.csv"}));
  EXPECT_TRUE(repairInterruptedRecordings(root_ / "missing").trimmed.empty());
}

}  // namespace
}  // namespace qv::rec
