// A restore whose backup is written off the loop, with the worker's turns run by hand: the
// set-up stays as it was until its backup is written, another restore meanwhile is refused, a
// change made meanwhile is in the backup, and a backup that cannot be written changes nothing.
#include "webapp/restore_off_loop.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/json_wire.hpp"
#include "tests/webapp/db/discovery_fakes.hpp"
#include "webapp/db/document_reading.hpp"
#include "webapp/db/pending_restore.hpp"
#include "webapp/db/setup_backup.hpp"
#include "webapp/mock/quolvar_mock.hpp"

namespace qv::web {
namespace {

namespace fs = std::filesystem;
using db::testing::errorOf;

const char* kVirtualOnly =
    R"({"quolvars": [{"id": "V1", "isVirtual": true, "settings": {}, "channels": [{"channelNumber": 1}],
        "measurements": []}]})";

class RestoreOffLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("qv-restore-" + std::to_string(::getpid()));
    fs::create_directories(home_);
    ::setenv("HOME", home_.c_str(), 1);
    db.createQuolvar("1002c1");
    db.createMeasurement("1002c1", "Countrate", Value::parse("[[1]]"));
  }
  void TearDown() override {
    db.getMeasurements().clear();
    db.getQuolvars().clear();
    fs::remove_all(home_);
  }

  // A reply whose work waits until runQueued; what it answers is kept in `answers`.
  http::Reply reply() {
    return http::Reply([this](http::Response r) { answers.push_back(std::move(r)); },
                       [this](std::function<void()> work, std::function<void()> then) {
                         queued.push_back({std::move(work), std::move(then)});
                       },
                       [](std::exception_ptr failure) {
                         try {
                           std::rethrow_exception(failure);
                         } catch (const std::exception& e) {
                           return http::plainText(500, kindAndText(e));
                         }
                       });
  }
  // Starts restoring the document as loadFromString does, answering its result's text.
  void restore(const char* document) {
    auto pending = db.beginRestore(db::readDocumentText(document), db::QVDB::RestoreKind::Load);
    finishRestoreOffLoop(db, pending, reply(),
                         [](Value result) { return http::plainText(200, toWire(result)); });
  }
  // One turn of a worker and of the loop after it.
  void runOne() {
    auto [work, then] = std::move(queued.front());
    queued.pop_front();
    work();
    if (then) then();
  }
  void runAll() {
    while (!queued.empty()) runOne();
  }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& entry : db.getQuolvars()) out.push_back(entry->id());
    return out;
  }
  Value newestBackup() {
    const auto names = db::backupNames(db::backupFolder());
    if (names.empty()) return nullptr;
    std::ifstream in(db::backupFolder() / names.front());
    std::stringstream text;
    text << in.rdbuf();
    return parseJson(text.str());
  }

  fs::path home_;
  db::testing::InstalledLibrary installed{mock::mockLibrary()};
  db::QVDB db{mock::mockLibrary()};
  std::deque<std::pair<std::function<void()>, std::function<void()>>> queued;
  std::vector<http::Response> answers;
};

TEST_F(RestoreOffLoop, TheSetUpStaysUntilItsBackupIsWrittenAndNoOtherRestoreStartsMeanwhile) {
  const Value running = db.save();
  restore(kVirtualOnly);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_TRUE(answers.empty());
  EXPECT_EQ(ids(), std::vector<std::string>{"1002c1"});
  EXPECT_EQ(newestBackup(), nullptr);

  for (const auto& another : {kVirtualOnly, "{\"quolvars\": []}"}) {
    const auto [kind, text] = errorOf([&] { db.loadFromString(another); });
    EXPECT_EQ(kind, "RuntimeError");
    EXPECT_TRUE(text.starts_with("Another restore is under way")) << text;
  }
  EXPECT_EQ(ids(), std::vector<std::string>{"1002c1"});

  runAll();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].body, R"({"status": "File loaded correctly", "code": 200})");
  EXPECT_EQ(ids(), std::vector<std::string>{"V1"});
  EXPECT_EQ(newestBackup(), running);
  // The next restore is the registry's own again.
  EXPECT_EQ(db.loadFromString(kVirtualOnly)["code"], 200);
}

TEST_F(RestoreOffLoop, AChangeMadeWhileTheBackupIsWrittenIsInTheBackup) {
  restore(kVirtualOnly);
  db.runQuolvarFunction("1002c1", "setName", Value::array({"renamed meanwhile"}), Value::object());
  const Value changed = db.save();
  runOne();  // the first backup, found out of date: written again
  EXPECT_EQ(ids(), std::vector<std::string>{"1002c1"});
  EXPECT_TRUE(answers.empty());
  runAll();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 200);
  EXPECT_EQ(db::backupNames(db::backupFolder()).size(), 2u);
  EXPECT_EQ(newestBackup(), changed);
  EXPECT_EQ(ids(), std::vector<std::string>{"V1"});
}

TEST_F(RestoreOffLoop, ABackupThatCannotBeWrittenChangesNothing) {
  std::ofstream(db::backupFolder()) << "a file where the folder goes";
  restore(kVirtualOnly);
  runAll();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 500);
  EXPECT_TRUE(
      answers[0].body.starts_with("Error: The running set-up could not be saved, so the restore changed "
                                  "nothing: Error: Cannot make the backup folder"))
      << answers[0].body;
  EXPECT_EQ(ids(), std::vector<std::string>{"1002c1"});
  EXPECT_EQ(db.getMeasurements().size(), 1u);

  fs::remove(db::backupFolder());
  EXPECT_EQ(db.loadFromString(kVirtualOnly)["code"], 200);
  EXPECT_EQ(ids(), std::vector<std::string>{"V1"});
}

}  // namespace
}  // namespace qv::web
