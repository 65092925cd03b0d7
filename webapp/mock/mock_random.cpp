#include "webapp/mock/mock_random.hpp"

#include <chrono>
#include <random>

namespace qv::mock {
namespace {

std::optional<std::int64_t>& fixedTime() {
  static std::optional<std::int64_t> time;
  return time;
}

}  // namespace

void RandomEngine::reseed(std::uint64_t seed) {
  // splitmix64 spreads one seed over the four words of state.
  for (auto& word : s_) {
    seed += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = seed;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    word = z ^ (z >> 31);
  }
}

RandomEngine& randomEngine() {
  static RandomEngine engine{(std::uint64_t{std::random_device{}()} << 32) ^ std::random_device{}()};
  return engine;
}

void seedRandomEngine(std::uint64_t seed) { randomEngine().reseed(seed); }

std::int64_t mockNowPs() {
  if (fixedTime()) return *fixedTime();
  using namespace std::chrono;
  static const steady_clock::time_point start = steady_clock::now();
  return duration_cast<duration<std::int64_t, std::pico>>(steady_clock::now() - start).count();
}

void setMockTime(std::optional<std::int64_t> picoseconds) { fixedTime() = picoseconds; }

}  // namespace qv::mock
