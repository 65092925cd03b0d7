#include "webapp/recording/file_writer.hpp"

#include <csignal>

namespace qv::rec {

// A file-size limit (ulimit -f) then fails the write like a full disk, instead of ending the server.
FileWriter::FileWriter() : thread_([this] { run(); }) { std::signal(SIGXFSZ, SIG_IGN); }

FileWriter::~FileWriter() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void FileWriter::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void FileWriter::drain() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return jobs_.empty() && !running_; });
}

void FileWriter::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // ending, and nothing left
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    running_ = true;
    lock.unlock();
    try {
      job();
      job = nullptr;
    } catch (...) {  // jobs report their own failures; one that escapes must not end the thread
    }
    lock.lock();
    running_ = false;
    if (jobs_.empty()) idle_.notify_all();
  }
}

}  // namespace qv::rec
