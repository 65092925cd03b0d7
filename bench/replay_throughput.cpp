// The simulated replay instrument played as fast as possible, on its one replay thread.
//   replay_throughput write FILE N      writes N tags (10 M/s: two detectors and a sync channel)
//   replay_throughput speed FILE        tags per second with a Countrate, a Histogram and a
//                                       Correlation attached, beside a plain loop that only reads
//                                       the file's tags (goal: >= 30 M tags/s)
//   replay_throughput memory SMALL LARGE  the process's peak memory while each file plays, beside
//                                       the measurements' own size (goal: the same for both files)
// Times are wall times of the whole replay, best of three; the machine's load is printed too.
//   (an optimised build: cmake -DQV_BUILD_BENCH=ON)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "tests/support/photon_hdf5_write.hpp"
#include "webapp/mock/mock_virtual_instrument.hpp"
#include "webapp/mock/photon_hdf5_reader.hpp"
#include "webapp/mock/quolvar_mock.hpp"

namespace {

using namespace qv;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string load() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

long rssKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  return 0;
}

void write(const std::string& file, std::size_t n) {
  std::mt19937_64 random(1);
  std::exponential_distribution<double> gap(1 / 100e3);  // mean 100 ns: 10 M tags per second
  std::uniform_int_distribution<int> detector(0, 2);
  testing::PhotonFile f;
  double t = 0;
  for (std::size_t i = 0; i < n; ++i) {
    f.timestamps.push_back(static_cast<std::int64_t>(t += gap(random)));
    f.detectors.push_back(static_cast<std::uint8_t>(detector(random)));
  }
  testing::writePhotonFile(file, f);
}

// Reads every block and touches every tag: what any replay of the file costs at least.
double plainRead(const std::string& file, std::uint64_t& tags) {
  const auto started = Clock::now();
  mock::PhotonHdf5Reader reader(file);
  std::vector<std::int64_t> t(1 << 16);
  std::vector<int> d(1 << 16);
  std::int64_t sum = 0;
  for (std::uint64_t from = 0; from < reader.size(); from += t.size()) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(t.size(), reader.size() - from));
    reader.read(from, n, t.data(), d.data());
    for (std::size_t i = 0; i < n; ++i) sum += t[i] + d[i];
  }
  tags = reader.size();
  if (sum == 42) std::puts("");
  return seconds(Clock::now() - started);
}

struct Setup {
  mock::MockLibrary library;
  mock::MockQuolvarVirtual instrument;
  std::vector<std::unique_ptr<lib::Measurement>> measurements;
  Setup() {
    instrument.setReplaySpeed(-1);
    for (int c : instrument.getChannelList()) instrument.setDeadtime(c, 0);
    const auto make = [this](const char* cls, std::vector<Value> args) {
      measurements.push_back(
          (*library.findMeasurementClass(cls))(instrument, Call{std::move(args), Value::object()}));
    };
    make("Countrate", {Value::array({1, 2, 3})});
    make("Histogram", {1, 3, 100, 1000});
    make("Correlation", {1, 2, 1000, 201});
  }
};

// The process's processor time (user and system): while the main thread waits, the replay's.
double cpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Timing {
  double wall, cpu;
};

Timing replay(Setup& s, const std::string& file, const std::function<void()>& whilePlaying = {}) {
  s.instrument.reset();
  s.instrument.setReplaySpeed(-1);
  const auto started = Clock::now();
  const double cpu = cpuSeconds();
  const std::int64_t id = s.instrument.replay(file, 0, -1, true);
  if (whilePlaying)
    while (!s.instrument.waitForCompletion(id, 10)) whilePlaying();
  s.instrument.waitForCompletion(id, -1);
  return {seconds(Clock::now() - started), cpuSeconds() - cpu};
}

int speed(const std::string& file) {
  Setup s;
  std::uint64_t tags = 0;
  double plain = 1e9, played = 1e9, playedCpu = 1e9, plainCpu = 1e9;
  for (int round = 0; round < 3; ++round) {
    const double cpu = cpuSeconds();
    plain = std::min(plain, plainRead(file, tags));
    plainCpu = std::min(plainCpu, cpuSeconds() - cpu);
    const Timing t = replay(s, file);
    played = std::min(played, t.wall);
    playedCpu = std::min(playedCpu, t.cpu);
  }
  std::printf("load average: %s (%u cores)\n", load().c_str(), std::thread::hardware_concurrency());
  std::printf("plain read of the tags:                   %7.1f M tags/s (%llu tags in %.3f s)\n",
              tags / plain / 1e6, static_cast<unsigned long long>(tags), plain);
  std::printf(
      "replay, Countrate+Histogram+Correlation:  %7.1f M tags/s (%.3f s, wall)   goal >= 30 M tags/s\n",
      tags / played / 1e6, played);
  std::printf("by processor time (the one replay thread): plain read %.1f M tags/s, replay %.1f M tags/s\n",
              tags / plainCpu / 1e6, tags / playedCpu / 1e6);
  std::printf("replay / plain read (wall): %.2f\n", plain / played);
  return 0;
}

int memory(const std::string& small, const std::string& large) {
  Setup s;
  // Countrate 3 counts, Histogram 1000 bins, Correlation 201 bins (8 bytes each).
  const double ownKb = (3 + 1000 + 201) * 8 / 1024.0;
  for (const std::string& file : {small, large}) {
    long peak = 0;
    const long before = rssKb("VmRSS:");
    const std::uint64_t tags = mock::PhotonHdf5Reader(file).size();
    replay(s, file, [&] { peak = std::max(peak, rssKb("VmRSS:")); });
    std::printf(
        "%-40s %10llu tags: resident memory while playing %6ld kB, %+6ld kB over before (measurements "
        "%.1f kB)\n",
        file.c_str(), static_cast<unsigned long long>(tags), peak, peak - before, ownKb);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 3 && a[0] == "write") return write(a[1], std::stoul(a[2])), 0;
  if (a.size() == 2 && a[0] == "speed") return speed(a[1]);
  if (a.size() == 3 && a[0] == "memory") return memory(a[1], a[2]);
  std::fprintf(stderr, "usage: replay_throughput write FILE N | speed FILE | memory SMALL LARGE\n");
  return 2;
}
