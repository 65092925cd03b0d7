#pragma once
// The one thread that writes recordings: jobs run in the order they were handed in, so every
// file sees its frames in order, and a slow disk holds this thread, never the server's loop.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace qv::rec {

class FileWriter {
 public:
  FileWriter();
  // Runs every job still queued, then ends the thread.
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  void submit(std::function<void()> job);
  // Returns once every job handed in before the call has run.
  void drain();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::deque<std::function<void()>> jobs_;
  bool running_ = false;  // a job is being run
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace qv::rec
