#pragma once
// A measurement's recording to a file on the server: reads taken on the loop's timer, each
// handed to the one writer thread, so the loop never waits on the disk. Stopping the measurement
// pauses it; stopping the recording, a write failure (a full disk) or the entry's removal ends it
// and closes the file, whose frames written so far stay readable.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/event_loop.hpp"
#include "core/value.hpp"
#include "webapp/recording/free_space.hpp"
#include "webapp/recording/recording_file.hpp"

namespace qv::rec {
class FileWriter;
}

namespace qv::db {

class MeasurementEntry;
class Recording;

// What recordings need of the running server; set by the server before it serves. Without a
// loop (a registry used outside a server) recordings are refused.
struct RecordingServices {
  EventLoop* loop = nullptr;
  std::filesystem::path dataFolder;         // files go to <dataFolder>/<day>/
  std::shared_ptr<rec::FileWriter> writer;  // started with the first recording
  std::vector<Recording*> live;             // every recording not yet destroyed
  rec::FreeSpaceFloor minFreeSpace;         // recordings stop below it
};
RecordingServices& recordingServices();
// Ends every recording, closes their files and waits until the writer has done so.
void closeAllRecordings();

// When a recording ends by itself: after a time, or after a number of frames (unset: never).
struct RecordingLimits {
  std::optional<double> duration;  // seconds
  std::optional<std::int64_t> frames;
};

class Recording {
 public:
  // Takes the first frame now (failing on data that cannot be recorded), creates the file below
  // the data folder and starts the timer. ValueError for an interval below 0.1 s or above a day,
  // a limit that is not positive, or an unknown format.
  Recording(MeasurementEntry& entry, double interval, rec::Format format, const std::string& name,
            RecordingLimits limits = {});
  // Ends the recording and closes the file on the writer thread.
  ~Recording();
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  bool active() const;
  // Ends it: no more reads; the file is closed once the frames already handed on are written.
  // `reason` goes to the status's "endReason": "stopped" (asked for), "duration", "frames" (its
  // limits), "error" (lastError says which).
  void stop(const char* reason = "stopped");
  // {active, file, frames, bytes, started, interval, lastError, format, paused, skipped,
  //  duration, maxFrames, endReason}
  Value status() const;

  static constexpr double kMinInterval = 0.1;
  static constexpr double kMaxInterval = 86400;
  // Frames handed to the writer and not yet written, past which a read is skipped (a slow disk).
  static constexpr int kMaxPendingFrames = 8;

 private:
  struct Progress;
  struct FileSlot;
  void tick();
  void schedule();
  void hand(rec::Frame frame);
  // Hands a new description to the writer when the settings changed since the last one.
  void noteChanges();
  void fail(const std::string& error);

  MeasurementEntry& entry_;
  double interval_;
  RecordingLimits limits_;
  std::int64_t handed_ = 0;  // frames handed to the writer
  Value snapshot_;           // the description last handed on
  std::string startUtc_;
  rec::Format format_;
  std::filesystem::path path_;
  std::string file_;  // relative to the data folder
  std::string started_;
  std::chrono::steady_clock::time_point origin_;
  std::int64_t ticks_ = 0;
  std::shared_ptr<rec::FileWriter> writer_;
  EventLoop& loop_;
  std::shared_ptr<Progress> progress_;  // loop only; the writer's answers reach it by post
  std::shared_ptr<FileSlot> slot_;      // writer thread only
};

}  // namespace qv::db
