#pragma once
// Replays recorded time tags through the tag measurements attached to it, on a thread of its
// own: files queue up and play one after the other on one virtual time line, each file's first
// tag at the virtual time the previous one ended. Channel delays and dead times act on the tags
// as they are read; a speed of 1 plays in real time, 0 or less as fast as possible. Reading a
// measurement holds the lock (lock()) that the thread takes for each block it delivers.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "webapp/mock/tag_measurements.hpp"

namespace qv::mock {

class PhotonHdf5Reader;

class TagReplay {
 public:
  // Channels 1 … kChannels and their negatives; detector d of a file plays on channel d + 1.
  static constexpr int kChannels = 8;

  TagReplay();
  ~TagReplay();  // stops the replay and ends the thread
  TagReplay(const TagReplay&) = delete;
  TagReplay& operator=(const TagReplay&) = delete;

  std::unique_lock<std::mutex> lock() const { return std::unique_lock(mutex_); }
  // The virtual time the replay has reached (hold lock()).
  std::int64_t now() const { return now_; }
  // Attached measurements get every block from now on (hold lock() for neither: they take it).
  void attach(TagMeasurement& m);
  void detach(TagMeasurement& m);

  void setSpeed(double speed) { speed_ = speed; }
  double speed() const { return speed_; }
  // ValueError for a channel outside ±1 … ±kChannels or a negative dead time.
  void setDelay(int channel, std::int64_t ps);
  void setDeadtime(int channel, std::int64_t ps);

  // Opens the file here (so a refused file fails the call) and queues it, or replaces the queue
  // and the running replay; begin and duration in picoseconds of the file, duration < 0 for the
  // rest of it. The replay's id, counting from 1.
  std::int64_t replay(const std::filesystem::path& file, std::int64_t begin, std::int64_t duration,
                      bool queue);
  // Ends the running replay (after the block it is delivering) and empties the queue.
  void stop();
  // Stops, and starts the virtual time over at 0 with every attached measurement cleared.
  void reset();
  // True once replay `id` (0: all queued) has ended; false when `timeoutMs` (< 0: none) ran out.
  // ValueError for an id never handed out.
  bool waitForCompletion(std::int64_t id, std::int64_t timeoutMs);
  // The files waiting, the one playing first.
  std::vector<std::string> queued() const;
  // Why the last replay ended early, or empty.
  std::string lastError() const;

 private:
  struct Job;
  class Player;

  void run();
  // Delivers one block to every attached measurement and moves the virtual time on.
  void deliver(std::span<const Tag> tags, std::int64_t now);
  // Sleeps until `due`; false when the replay was stopped meanwhile.
  bool waitUntil(std::chrono::steady_clock::time_point due);
  bool stopping() const { return abort_; }

  mutable std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::vector<TagMeasurement*> measurements_;
  std::int64_t now_ = 0;
  std::deque<std::unique_ptr<Job>> queue_;
  bool playing_ = false;
  std::string playingFile_;
  std::atomic<bool> abort_ = false;
  bool ending_ = false;
  std::int64_t lastId_ = 0, finished_ = 0;
  std::string lastError_;

  std::atomic<double> speed_ = 1.0;
  std::atomic<std::int64_t> delay_[2 * kChannels + 1] = {};
  std::atomic<std::int64_t> deadtime_[2 * kChannels + 1] = {};
  std::thread thread_;
};

}  // namespace qv::mock
