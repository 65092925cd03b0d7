// Where recordings may go on a shared machine: a data folder other users can write (a lab's
// shared folder) is used only through day folders of this user's own that only this user can
// write; others' folders, or folders others can write, are refused and nothing is written there.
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
  const std::string make = std::string("mkdir '") + folder.string() + "' && chmod " + octal + " '" +
                           folder.string() + "'";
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
  start({"--mock", "--data-folder", shared_.string()});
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
      SCOPED_TRACE(std::string(format) + (c.otherUser ? " other user " : " this user ") + std::to_string(c.mode));
      for (const auto& day : dayFolders()) {
        fs::remove_all(day);
        makeFolder(day, c.otherUser, c.mode);
      }
      const std::string body = refusal(route(id), "startRecording", {{"format", format}});
      EXPECT_NE(body.find("Recordings are not written to " + shared_.string() + "/"), std::string::npos) << body;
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

}  // namespace
}  // namespace qv::e2e
