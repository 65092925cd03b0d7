// Which names /data/ serves, and which data folders it may serve from.
#include "webapp/data_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/errors.hpp"

namespace qv::web {
namespace {

namespace fs = std::filesystem;

TEST(DataFiles, OnlyRecordingNamesAreServed) {
  const std::pair<const char*, bool> cases[] = {
      {"2026-12-18/Histogram_1.h5", true},
      {"2026-12-18/Counter_2.csv", true},
      {"top.csv", true},
      {"2026-12-18/notes.txt", false},
      {"2026-12-18/Histogram_1.h5.tmp", false},
      {"2026-12-18/Histogram_1", false},
      {".ssh/id_ed25519", false},
      {".ssh/known.csv", false},
      {"2026-12-18/.hidden.csv", false},
      {"../outside.csv", false},
      {"a/./b.csv", false},
      {"a//b.csv", false},
      {"/etc/x.csv", false},
      {"a/", false},
      {"", false},
  };
  for (const auto& [name, served] : cases) EXPECT_EQ(isRecordingName(name), served) << name;
}

TEST(DataFiles, TheHomeFolderAndItsAncestorsAreNoDataFolder) {
  const fs::path base = fs::temp_directory_path() / ("qv-data-folder-" + std::to_string(::getpid()));
  const fs::path home = base / "users" / "lab";
  fs::create_directories(home / "QuolvarData");
  fs::create_directories(base / "users" / "other");
  fs::create_symlink(home, base / "link-to-home");
  const std::pair<fs::path, bool> cases[] = {
      {home, false},
      {home / ".", false},
      {home / "QuolvarData" / "..", false},
      {base / "users", false},
      {base, false},
      {"/", false},
      {base / "link-to-home", false},
      {home / "QuolvarData", true},
      {home / "not-yet-made", true},
      {base / "users" / "other", true},
      {base / "users" / "la", true},  // a name that begins like the home folder's is another folder
  };
  for (const auto& [folder, allowed] : cases) {
    if (allowed) {
      EXPECT_NO_THROW(refuseHomeAsDataFolder(folder, home)) << folder;
    } else {
      EXPECT_THROW(refuseHomeAsDataFolder(folder, home), ValueError) << folder;
    }
  }
  fs::remove_all(base);
}

}  // namespace
}  // namespace qv::web
