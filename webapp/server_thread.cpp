#include "webapp/server_thread.hpp"

#include <pthread.h>

#include <condition_variable>
#include <csignal>
#include <mutex>

#include "core/errors.hpp"
#include "core/log.hpp"
#include "webapp/server.hpp"

namespace qv::web {

using State = ServerThread::State;

struct ServerThread::Shared {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  State state = State::NotStarted;
  std::string error;

  void set(State next, std::string text = {}) {
    {
      std::lock_guard lock(mutex);
      state = next;
      error = std::move(text);
    }
    changed.notify_all();
  }
};

namespace {

Logger log() { return logger("server-thread"); }

bool hasEnded(State s) { return s == State::Stopped || s == State::Failed; }
}  // namespace

void ServerThread::run(int port, bool mock, bool demoMode, const NetworkAccess& access,
                       const std::shared_ptr<Shared>& shared) {
  pthread_setname_np(pthread_self(), ServerThread::name);
  // The interrupt and the other stop signals belong to the window's loop.
  sigset_t interrupt;
  sigemptyset(&interrupt);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interrupt, signal);
  pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
  try {
    log()->info("Setting up a new event loop for port {}", port);
    log()->info("Starting server on the background on port {}", port);
    {
      Server server(port, mock);
      server.set_demo_mode(demoMode);
      server.setNetworkAccess(access);
      server.start(/*catchInterrupt=*/false, [&] { shared->set(State::Listening); });
    }
    shared->set(State::Stopped);
  } catch (const std::exception& e) {
    log()->error("The server on port {} failed: {}", port, describeError(e));
    shared->set(State::Failed, e.what());
  }
}

ServerThread::ServerThread(int port, bool mock, bool demoMode, NetworkAccess access)
    : port_(port),
      mock_(mock),
      demoMode_(demoMode),
      access_(std::move(access)),
      shared_(std::make_shared<Shared>()) {}

ServerThread::~ServerThread() {
  if (!thread_.joinable()) return;
  if (hasEnded(state())) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

void ServerThread::start() {
  if (state() != State::NotStarted) throw RuntimeError("A server thread is started once");
  shared_->set(State::Starting);
  try {
    thread_ = std::thread(run, port_, mock_, demoMode_, access_, shared_);
  } catch (const std::exception& e) {
    log()->error("The server thread for port {} could not start: {}", port_, e.what());
    shared_->set(State::Failed, e.what());
  }
}

bool ServerThread::join(std::optional<std::chrono::milliseconds> limit) {
  if (!thread_.joinable()) return true;
  const auto wait = limit.value_or(kLongestJoin);
  // Only our own listening server is sent the stop request: on a port it never bound, another
  // program's server may answer. It goes to the loopback name, which resolves on every machine.
  if (waitUntilStarted(wait) == State::Listening) {
    try {
      stop(port_, access_.listenAddress.empty() ? "localhost" : serverHost(access_.listenAddress),
           access_.token);
    } catch (const Error& e) {
      log()->warn("No server answered the stop request on port {}: {}", port_, e.what());
    }
  }
  std::unique_lock lock(shared_->mutex);
  const bool ended = shared_->changed.wait_for(lock, wait, [&] { return hasEnded(shared_->state); });
  lock.unlock();
  if (ended) {
    thread_.join();
  } else {
    log()->warn("The server thread for port {} did not end within {} ms", port_, wait.count());
    thread_.detach();
  }
  return ended;
}

State ServerThread::state() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->state;
}

State ServerThread::waitUntilStarted(std::chrono::milliseconds limit) const {
  std::unique_lock lock(shared_->mutex);
  shared_->changed.wait_for(lock, limit, [&] { return shared_->state != State::Starting; });
  return shared_->state;
}

std::string ServerThread::error() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->error;
}

}  // namespace qv::web
