// The alive probe from a fresh client while many others hold connections: idle keep-alive
// connections (each answered once, then silent) and clients that trickle a request head a byte
// at a time (reconnecting whenever the server closes them). Prints the probe's latency under
// that load beside the same probe on the idle server, measured in the same run.
// Usage: slow_clients PORT [IDLE=1000] [TRICKLING=300] [PROBES=1000]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "loopback_client.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int port = 0;

int connectTo() { return qv::bench::connectLoopback(port); }

bool sendAll(int fd, const std::string& bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

using qv::bench::readAlive;

const std::string kProbe = "PUT / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";

// One probe from a fresh connection: connect, ask, read the answer. Negative when it failed.
double probeMs() {
  const auto start = Clock::now();
  const int fd = connectTo();
  const bool ok = fd >= 0 && sendAll(fd, kProbe) && readAlive(fd, 2s);
  if (fd >= 0) ::close(fd);
  return ok ? std::chrono::duration<double, std::milli>(Clock::now() - start).count() : -1.0;
}

struct Figures {
  double p50, p99, max;
  int failed;
};

Figures probes(int count) {
  std::vector<double> ms;
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    const double t = probeMs();
    if (t < 0) {
      ++failed;
    } else {
      ms.push_back(t);
    }
    std::this_thread::sleep_for(8ms);  // spacing: the run outlasts the head deadline of the tricklers
  }
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return {0, 0, 0, failed};
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
  return {at(0.50), at(0.99), ms.back(), failed};
}

// Keeps `count` clients trickling a head, one byte per client every 100 ms, until told to stop.
class Tricklers {
 public:
  Tricklers(int count) : fds_(static_cast<std::size_t>(count), -1) {
    thread_ = std::thread([this] { run(); });
  }
  ~Tricklers() {
    stop_ = true;
    thread_.join();
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  int reconnects() const { return reconnects_; }

 private:
  void run() {
    const std::string head = "PUT / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(4000, 'a');
    std::vector<std::size_t> sent(fds_.size(), 0);
    while (!stop_) {
      for (std::size_t i = 0; i < fds_.size() && !stop_; ++i) {
        if (fds_[i] < 0) {
          fds_[i] = connectTo();
          sent[i] = 0;
          if (fds_[i] >= 0) ++reconnects_;
          continue;
        }
        char byte = head[sent[i] % head.size()];
        pollfd p{fds_[i], POLLIN, 0};
        const bool closed = ::poll(&p, 1, 0) == 1;  // the server gave up on it (or answered)
        if (closed || ::send(fds_[i], &byte, 1, MSG_NOSIGNAL) != 1) {
          ::close(fds_[i]);
          fds_[i] = -1;
          continue;
        }
        ++sent[i];
      }
      std::this_thread::sleep_for(100ms);
    }
  }

  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::atomic<int> reconnects_{0};
  std::thread thread_;
};

void raiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: slow_clients PORT [IDLE] [TRICKLING] [PROBES]\n");
    return 2;
  }
  port = std::atoi(argv[1]);
  const int idleCount = argc > 2 ? std::atoi(argv[2]) : 1000;
  const int trickleCount = argc > 3 ? std::atoi(argv[3]) : 300;
  const int probeCount = argc > 4 ? std::atoi(argv[4]) : 1000;
  raiseOpenFileLimit();

  const Figures idleServer = probes(probeCount);

  std::vector<int> idle;
  for (int i = 0; i < idleCount; ++i) {
    const int fd = connectTo();
    if (fd < 0 || !sendAll(fd, kProbe) || !readAlive(fd, 5s)) {
      std::fprintf(stderr, "idle connection %d could not be opened and answered\n", i);
      return 1;
    }
    idle.push_back(fd);
  }
  Figures loaded{};
  int reconnects = 0;
  {
    Tricklers tricklers(trickleCount);
    std::this_thread::sleep_for(1s);  // every trickler connected and under way
    loaded = probes(probeCount);
    reconnects = tricklers.reconnects() - trickleCount;
  }
  int idleStillOpen = 0;
  for (int fd : idle) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) == 0) ++idleStillOpen;
    ::close(fd);
  }

  std::printf("alive probe from a fresh connection, %d probes each (ms)\n", probeCount);
  std::printf("                                      p50      p99      max   failed\n");
  std::printf("  idle server (reference)        %8.3f %8.3f %8.3f %8d\n", idleServer.p50, idleServer.p99,
              idleServer.max, idleServer.failed);
  std::printf("  %4d idle + %3d trickling       %8.3f %8.3f %8.3f %8d\n", idleCount, trickleCount, loaded.p50,
              loaded.p99, loaded.max, loaded.failed);
  std::printf("  p99 under load / p99 idle: %.2f   (goal: p99 under load <= 10 ms, no failure)\n",
              idleServer.p99 > 0 ? loaded.p99 / idleServer.p99 : 0.0);
  std::printf(
      "  trickling clients closed by the server and reconnected: %d; idle connections kept: %d of %d\n",
      reconnects, idleStillOpen, idleCount);
  return loaded.failed == 0 && idleServer.failed == 0 ? 0 : 1;
}
