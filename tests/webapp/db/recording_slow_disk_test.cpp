// A recording whose disk stalls: the loop's reads go on without waiting for it, a few frames wait
// for the writer and the reads past them are skipped and counted, and once the disk answers every
// frame handed on reaches the file, in order.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "measurement_fakes.hpp"
#include "webapp/db/recording.hpp"
#include "webapp/recording/file_writer.hpp"

namespace qv::db::testing {
namespace {

namespace fs = std::filesystem;

// A loop the test turns by hand: timers fire when told, posts run when told.
class ManualLoop : public EventLoop {
 public:
  void after(std::chrono::milliseconds, std::function<void()> fn) override {
    timers_.push_back(std::move(fn));
  }
  void post(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(fn));
  }
  void fireTimers() {
    auto due = std::exchange(timers_, {});
    for (auto& fn : due) fn();
  }
  void runPosted() {
    std::vector<std::function<void()>> ready;
    {
      std::lock_guard lock(mutex_);
      ready.swap(posted_);
    }
    for (auto& fn : ready) fn();
  }

 private:
  std::vector<std::function<void()>> timers_;
  std::mutex mutex_;
  std::vector<std::function<void()>> posted_;
};

class SlowDisk : public MeasurementTest {
 protected:
  void SetUp() override {
    MeasurementTest::SetUp();
    char pattern[] = "/tmp/qv-slow-disk-XXXXXX";
    dir_ = mkdtemp(pattern);
    RecordingServices& services = recordingServices();
    services.loop = &loop_;
    services.dataFolder = dir_;
    services.writer = std::make_shared<rec::FileWriter>();
  }
  void TearDown() override {
    answer();              // a failed check must not leave the writer waiting
    clear();               // the recordings end with their entries
    closeAllRecordings();  // and the writer has run every job, which post to this loop
    loop_.runPosted();
    recordingServices().loop = nullptr;
    recordingServices().dataFolder.clear();
    fs::remove_all(dir_);
    MeasurementTest::TearDown();
  }

  // The stalled disk answers: the writer goes on.
  void answer() {
    if (!answered_) disk_.set_value();
    answered_ = true;
  }
  // Holds the writer until answer().
  void stall() {
    recordingServices().writer->submit([waiting = disk_.get_future().share()] { waiting.wait(); });
  }

  ManualLoop loop_;
  fs::path dir_;
  std::promise<void> disk_;
  bool answered_ = false;
};

TEST_F(SlowDisk, ReadsPastTheWaitingFramesAreSkippedAndTheRestReachTheFile) {
  stall();

  MeasurementEntry& histogram = create("Histogram");
  const std::string file = histogram.startRecording(0.1, "csv", std::nullopt, nullptr, std::nullopt)["file"];
  const int ticks = 20;
  for (int i = 0; i < ticks; ++i) {
    library.last->data = Value::array({i, i, i});
    loop_.fireTimers();  // returns although nothing has been written
  }
  loop_.runPosted();
  const int handed = Recording::kMaxPendingFrames;  // the first frame and the reads after it
  Value status = histogram.getRecordingStatus();
  EXPECT_EQ(status["frames"], 0);
  EXPECT_EQ(status["skipped"], ticks - (handed - 1));
  EXPECT_EQ(status["active"], true);

  answer();
  recordingServices().writer->drain();
  loop_.runPosted();
  status = histogram.getRecordingStatus();
  EXPECT_EQ(status["frames"], handed);
  EXPECT_EQ(status["lastError"], nullptr);

  // The first frame, then the reads 0 to 6 in order; the skipped ones are nowhere.
  histogram.stopRecording();
  recordingServices().writer->drain();
  std::ifstream in(dir_ / file);
  std::vector<std::string> rows;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#' && line.rfind("time", 0) != 0)
      rows.push_back(line.substr(line.find(',')));
  std::vector<std::string> expected = {",1,2,3"};
  for (int i = 0; i < handed - 1; ++i) {
    const std::string n = std::to_string(i);
    expected.push_back("," + n + "," + n + "," + n);
  }
  EXPECT_EQ(rows, expected);
}

}  // namespace
}  // namespace qv::db::testing
