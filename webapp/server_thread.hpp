#pragma once
// The web server run on a thread of its own, with its own event loop, for the launcher window.
// The window reaches it only by HTTP (the stop request); the two threads share nothing but the
// thread's state below.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "webapp/server.hpp"

namespace qv::web {

class ServerThread {
 public:
  enum class State { NotStarted, Starting, Listening, Stopped, Failed };

  static constexpr const char* name = "ServerThread";
  // The longest join: a stop request that is never answered cannot hold the caller longer.
  static constexpr std::chrono::milliseconds kLongestJoin{10'000};

  explicit ServerThread(int port, bool mock = false, bool demoMode = false, NetworkAccess access = {});
  // Never leaves the thread joinable: an ended thread is joined, a running one detached (it
  // keeps only state of its own).
  ~ServerThread();
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;

  int port() const { return port_; }
  void start();
  // Sends the stop request while this thread's server listens, then waits for the thread at
  // most `limit` (kLongestJoin when none is given). True when the thread has ended.
  bool join(std::optional<std::chrono::milliseconds> limit = std::nullopt);

  State state() const;
  // Waits until the state is no longer NotStarted or Starting, at most `limit`.
  State waitUntilStarted(std::chrono::milliseconds limit) const;
  // The error that ended the thread (Failed), else empty.
  std::string error() const;

 private:
  struct Shared;
  // The thread's whole life. It owns what it touches, so a detached thread outlives this object.
  static void run(int port, bool mock, bool demoMode, const NetworkAccess& access,
                  const std::shared_ptr<Shared>& shared);

  int port_;
  bool mock_, demoMode_;
  NetworkAccess access_;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace qv::web
