// Where recordings may go on a shared machine: a data folder other users can write (a lab's
// shared folder) is used only through day folders of this user's own that only this user can
// write; others' folders, or folders others can write, are refused and nothing is written there.
// And how much of its disk they may fill: they stop at a floor of free space.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/e2e/recording_fixture.hpp"
#include "webapp/recording/data_folder.hpp"

namespace qv::e2e {
namespace {

using namespace recording_fixture;

// The folder made by another user (nobody) when `otherUser`, else by this one, with `mode`.
void makeFolder(const fs::path& folder, bool otherUser, mode_t mode) {
  char octal[8];
  std::snprintf(octal, sizeof octal, "%o", static_cast<unsigned>(mode));
  const std::string make =
      std::string("mkdir '") + folder.string() + "' && chmod " + octal + " '" + folder.string() + "'";
  const std::string command =
      otherUser ? "setpriv --reuid=65534 --regid=65534 --clear-groups sh -c \"" + make + "\"" : make;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

class RecordingFolder : public Recording {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qv-shared-XXXXXX";
    shared_ = ::mkdtemp(pattern);
    ::chmod(shared_.c_str(), 0777);  // a folder every user of the machine may write
  }
  void TearDown() override { fs::remove_all(shared_); }
  // Today's day folder and the next minute's (should the date turn during the test).
  std::vector<fs::path> dayFolders() const {
    const auto now = std::chrono::system_clock::now();
    std::vector<fs::path> days{shared_ / rec::dayFolderName(now)};
    if (const auto later = shared_ / rec::dayFolderName(now + 1min); later != days[0]) days.push_back(later);
    return days;
  }

  fs::path shared_;
};

TEST_F(RecordingFolder, ADayFolderOfAnotherUserOrThatOthersCanWriteIsRefused) {
  if (::geteuid() != 0 || std::system("command -v setpriv >/dev/null") != 0)
    GTEST_SKIP() << "acting as another user needs root and setpriv";
  start({"--mock", "--data-folder", shared_.string(), "--min-free-space", "0"});
  const std::string id = create("Histogram", Value::array({1, 2, 10, 64}));
  struct Case {
    bool otherUser;
    mode_t mode;
    const char* text;
  };
  const Case cases[] = {
      {true, 0777, "it belongs to another user"},
      {true, 0755, "it belongs to another user"},
      {false, 0777, "other users can write to it"},
      {false, 0775, "other users can write to it"},
  };
  for (const auto& c : cases) {
    for (const char* format : {"hdf5", "csv"}) {
      SCOPED_TRACE(std::string(format) + (c.otherUser ? " other user " : " this user ") +
                   std::to_string(c.mode));
      for (const auto& day : dayFolders()) {
        fs::remove_all(day);
        makeFolder(day, c.otherUser, c.mode);
      }
      const std::string body = refusal(route(id), "startRecording", {{"format", format}});
      EXPECT_NE(body.find("Recordings are not written to " + shared_.string() + "/"), std::string::npos)
          << body;
      EXPECT_NE(body.find(c.text), std::string::npos) << body;
      for (const auto& day : dayFolders()) EXPECT_TRUE(fs::is_empty(day)) << day;
    }
  }
  // The day folder this user makes in the shared folder is its own, and only it can write it.
  for (const auto& day : dayFolders()) fs::remove_all(day);
  const std::string file = call(route(id), "startRecording", Value::array(), {{"interval", 0.1}})["file"];
  waitFrames(id, 2);
  struct stat day {};
  ASSERT_EQ(::stat((shared_ / file).parent_path().c_str(), &day), 0);
  EXPECT_EQ(day.st_uid, ::geteuid());
  EXPECT_EQ(day.st_mode & 0777, 0755u);
}

// A data folder on a file system of its own, 16 MB small (mounting needs root).
class RecordingDisk : public Recording {
 protected:
  void SetUp() override {
    small_ = tree_.dir() / "small";
    fs::create_directories(small_);
    mounted_ =
        ::geteuid() == 0 &&
        std::system(("mount -t tmpfs -o size=16m tmpfs '" + small_.string() + "' 2>/dev/null").c_str()) == 0;
    if (!mounted_) GTEST_SKIP() << "mounting a small file system needs root";
  }
  void TearDown() override {
    app_.reset();
    if (mounted_) std::system(("umount -l '" + small_.string() + "'").c_str());
  }

  fs::path small_;
  bool mounted_ = false;
};

TEST_F(RecordingDisk, RecordingStopsAtTheFreeSpaceFloorAndSaysWhy) {
  // The settings file's floor: well below the 16 MB, reached after some frames.
  std::ofstream(tree_.dir() / ".quolvar.conf") << "[server]\nmin-free-space = 9MB\n";
  start({"--mock", "--data-folder", small_.string()});
  const std::string id = create("Histogram", Value::array({1, 2, 10, 100000}));
  const std::string file = call(route(id), "startRecording", Value::array(), {{"interval", 0.1}})["file"];
  const Value ended = waitFor(
      id, [](const Value& s) { return s["active"] == false; }, 30s);
  const std::string error = ended["lastError"].is_string() ? ended["lastError"].get<std::string>() : "";
  EXPECT_EQ(error.rfind("Recording stopped: only ", 0), 0u) << error;
  EXPECT_NE(error.find("below the floor of 9.0 MB (min-free-space)"), std::string::npos) << error;
  const auto back = closedFile(small_ / file, id);
  EXPECT_GE(back.time.size(), 2u);
  EXPECT_EQ(back.shape[1], 100000u);
  app_.reset();

  // The command line's floor over the settings file's; by default 1 GB is kept, far more than there is.
  for (const auto& [options, floor] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--min-free-space", "90%"}, "15.1 MB"}, {{}, "1.0 GB"}}) {
    if (options.empty()) fs::remove(tree_.dir() / ".quolvar.conf");
    std::vector<std::string> args = {"--mock", "--data-folder", small_.string()};
    args.insert(args.end(), options.begin(), options.end());
    start(args);
    const std::string other = create("Histogram", Value::array({1, 2, 10, 64}));
    const std::string body = refusal(route(other), "startRecording", Value::object());
    EXPECT_NE(body.find("Not recording: only "), std::string::npos) << body;
    EXPECT_NE(body.find("below the floor of " + floor + " (min-free-space)"), std::string::npos) << body;
    EXPECT_EQ(status(other)["active"], false);
    app_.reset();
  }
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(small_))
    if (entry.is_regular_file()) files.push_back(entry.path());
  EXPECT_EQ(files, std::vector<fs::path>{small_ / file}) << "refused recordings leave no file";
}

}  // namespace
}  // namespace qv::e2e
