// The live channel under load, each figure beside its reference from the same run:
//  - fan-out: the server's CPU for 50 subscribers of one 1000-bin histogram at 10 a second, beside
//    one subscriber and beside 50 clients polling getData (CBOR) at 10 a second; and the reads a
//    second the subscribers cost (distinct read times of the frames);
//  - a change made by one client reaching another's socket (p50, p99), beside the same call's
//    round trip alone;
//  - 1000 idle live connections: the server's added memory, and the alive probe's p99 beside
//    the same probe with none.
//  - a subscriber that reads nothing: the server's added memory beside what its frames would be.
// Usage: live_channel PORT SERVER_PID [SECONDS=5] [SLOW_SECONDS=60]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json_wire.hpp"
#include "loopback_client.hpp"
#include "webapp/http/client.hpp"
#include "webapp/http/live_client.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using qv::Value;

int port = 0;
int serverPid = 0;

double cpuSeconds() {
  std::ifstream stat("/proc/" + std::to_string(serverPid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  double user = 0, system = 0;
  fields >> user >> system;
  return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double rssMb() {
  std::ifstream status("/proc/" + std::to_string(serverPid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

std::string envelope(const std::string& method, const Value& args = Value::array()) {
  return qv::toWire(Value{{"method", method}, {"params", {{"args", args}, {"kwargs", Value::object()}}}});
}

Value rpc(const std::string& target, const std::string& method, const Value& args = Value::array()) {
  return qv::parseJson(
      qv::http::request("POST", "127.0.0.1", port, target, envelope(method, args), "application/json").body);
}

// A keep-alive client posting envelopes on one socket.
class Poster {
 public:
  Poster() : fd_(qv::bench::connectLoopback(port)) {}
  ~Poster() { ::close(fd_); }
  void send(const std::string& target, const std::string& body,
            const std::string& accept = "application/json") {
    const std::string request =
        "POST " + target +
        " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAccept: " + accept +
        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
  }
  // Reads one answer whole (Content-Length).
  void receive() {
    while (true) {
      const auto end = data_.find("\r\n\r\n");
      if (end != std::string::npos) {
        const auto at = data_.find("Content-Length: ");
        const std::size_t length = std::stoul(data_.substr(at + 16));
        if (data_.size() >= end + 4 + length) {
          data_.erase(0, end + 4 + length);
          return;
        }
      }
      char buffer[65536];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) throw std::runtime_error("the server closed");
      data_.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  std::string data_;
};

struct Load {
  double cpu;             // server CPU seconds per second
  double readsPerSecond;  // distinct read times among the frames (subscribers only)
};

Load subscribers(int count, const std::string& id, double seconds) {
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::set<double> readTimes;
  std::vector<std::unique_ptr<qv::http::LiveClient>> clients;
  for (int i = 0; i < count; ++i) {
    clients.push_back(std::make_unique<qv::http::LiveClient>(port));
    clients.back()->receive();  // greeting
    clients.back()->send(R"({"kind": "subscribe", "measurement": ")" + id +
                         R"(", "rate": 10, "format": "cbor"})");
  }
  std::vector<std::thread> readers;
  for (auto& client : clients)
    readers.emplace_back([&, c = client.get()] {
      while (!stop) {
        const auto m = c->receive(10s);
        if (!m.binary) continue;
        const Value frame = Value::from_cbor(m.data, true, true, Value::cbor_tag_handler_t::ignore);
        std::lock_guard lock(mutex);
        readTimes.insert(frame["time"].get<double>());
      }
    });
  std::this_thread::sleep_for(1s);  // settled
  const double cpu0 = cpuSeconds();
  std::size_t reads0;
  {
    std::lock_guard lock(mutex);
    reads0 = readTimes.size();
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double cpu = cpuSeconds() - cpu0;
  std::size_t reads;
  {
    std::lock_guard lock(mutex);
    reads = readTimes.size() - reads0;
  }
  stop = true;
  for (auto& t : readers) t.join();
  return {cpu / seconds, static_cast<double>(reads) / seconds};
}

Load pollers(int count, const std::string& target, double seconds) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i)
    threads.emplace_back([&, i] {
      Poster poster;
      auto next = Clock::now() + std::chrono::milliseconds(i * 100 / count);
      while (!stop) {
        std::this_thread::sleep_until(next);
        next += 100ms;
        poster.send(target, envelope("getData"), "application/cbor");
        poster.receive();
      }
    });
  std::this_thread::sleep_for(1s);
  const double cpu0 = cpuSeconds();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double cpu = cpuSeconds() - cpu0;
  stop = true;
  for (auto& t : threads) t.join();
  return {cpu / seconds, 0};
}

double percentile(std::vector<double> ms, double p) {
  std::sort(ms.begin(), ms.end());
  return ms[std::min(ms.size() - 1, static_cast<std::size_t>(p * static_cast<double>(ms.size())))];
}

double since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void latency(const std::string& target) {
  qv::http::LiveClient watcher(port);
  watcher.receive();
  Poster writer;
  std::vector<double> reached, roundTrip;
  for (int i = 0; i < 1000; ++i) {
    const std::string body = envelope("setComments", Value::array({"c" + std::to_string(i)}));
    auto start = Clock::now();
    writer.send(target, body);
    watcher.receive();
    reached.push_back(since(start));
    writer.receive();
    start = Clock::now();  // the reference: the same call's round trip, nobody told
    writer.send(target, body);
    writer.receive();
    roundTrip.push_back(since(start));
    watcher.receive();
  }
  std::printf(
      "change to another client's socket: p50 %.3f ms, p99 %.3f ms | reference, the call's round trip: "
      "p50 %.3f ms, p99 %.3f ms\n",
      percentile(reached, 0.5), percentile(reached, 0.99), percentile(roundTrip, 0.5),
      percentile(roundTrip, 0.99));
}

double probeP99() {
  std::vector<double> ms;
  for (int i = 0; i < 1000; ++i) {
    const auto start = Clock::now();
    const int fd = qv::bench::connectLoopback(port);
    const std::string probe = "PUT / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
    ::send(fd, probe.data(), probe.size(), MSG_NOSIGNAL);
    qv::bench::readAlive(fd, 2s);
    ::close(fd);
    ms.push_back(since(start));
  }
  return percentile(ms, 0.99);
}

void idleConnections(int count) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  const double probeAlone = probeP99();
  const double before = rssMb();
  std::vector<std::unique_ptr<qv::http::LiveClient>> idle;
  for (int i = 0; i < count; ++i) {
    idle.push_back(std::make_unique<qv::http::LiveClient>(port));
    idle.back()->receive();
  }
  const double added = rssMb() - before;
  const double probeLoaded = probeP99();
  std::printf(
      "%d idle live connections: +%.1f MB server memory (target <= 20 MB) | alive probe p99 %.3f ms "
      "beside %.3f ms with none\n",
      count, added, probeLoaded, probeAlone);
}

// A subscriber that reads nothing: what the server holds for it beyond the frame it keeps.
void slowConsumer(double seconds) {
  const std::string large =
      rpc("/rpc/", "createMeasurement", Value::parse(R"(["1002c1", "Histogram", [1, 2, 10, 200000]])"))[0];
  qv::http::LiveClient client(port);
  client.receive();
  const double before = rssMb();
  client.send(R"({"kind": "subscribe", "measurement": ")" + large + R"(", "rate": 50, "format": "cbor"})");
  double peak = before;
  for (int s = 0; s < static_cast<int>(seconds); ++s) {
    std::this_thread::sleep_for(1s);
    peak = std::max(peak, rssMb());
  }
  std::printf(
      "a subscriber reading nothing for %.0f s (200000 bins at 50/s, 1.6 MB frames): server memory +%.1f MB "
      "at most | reference: 50 s of its frames would be %.0f MB\n",
      seconds, peak - before, 50 * seconds * 1.6);
  rpc("/rpc/", "removeMeasurementById", Value::array({large}));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: live_channel PORT SERVER_PID [SECONDS=5] [SLOW_SECONDS=60]\n");
    return 2;
  }
  port = std::atoi(argv[1]);
  serverPid = std::atoi(argv[2]);
  const double seconds = argc > 3 ? std::atof(argv[3]) : 5;
  rpc("/rpc/", "createQuolvar", Value::array({"1002c1"}));
  const std::string id =
      rpc("/rpc/", "createMeasurement", Value::parse(R"(["1002c1", "Histogram", [1, 2, 10, 1000]])"))[0];
  const std::string target = "/rpc/1002c1/" + id;

  const Load none = subscribers(0, id, seconds);
  const Load one = subscribers(1, id, seconds);
  const Load fifty = subscribers(50, id, seconds);
  const Load polled = pollers(50, target, seconds);
  std::printf(
      "fan-out, 1000-bin histogram at 10/s, CBOR: 50 subscribers %.1f%% CPU, %.1f reads/s | 1 subscriber "
      "%.1f%% "
      "CPU, %.1f reads/s | ratio %.2f (target <= 1.5) | 50 pollers %.1f%% CPU | no client %.1f%% CPU\n",
      100 * fifty.cpu, fifty.readsPerSecond, 100 * one.cpu, one.readsPerSecond, fifty.cpu / one.cpu,
      100 * polled.cpu, 100 * none.cpu);
  latency(target);
  idleConnections(1000);
  slowConsumer(argc > 4 ? std::atof(argv[4]) : 60);
  return 0;
}
