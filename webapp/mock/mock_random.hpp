#pragma once
// The simulated library's one source of randomness, and its one clock.
#include <cstdint>
#include <limits>
#include <optional>

namespace qv::mock {

// xoshiro256++: a small, fast generator for the standard distributions (simulated data draws
// thousands of numbers per read, where mt19937_64 would cost more than writing the reply).
class RandomEngine {
 public:
  using result_type = std::uint64_t;
  explicit RandomEngine(std::uint64_t seed) { reseed(seed); }
  void reseed(std::uint64_t seed);
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return std::numeric_limits<result_type>::max(); }
  result_type operator()() {
    const std::uint64_t result = rotl(s_[0] + s_[3], 23) + s_[0];
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }

 private:
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::uint64_t s_[4];
};

// Seeded once per process from the system's entropy. Like the rest of the simulated library it
// takes no lock: every caller runs on the server's event-loop thread.
RandomEngine& randomEngine();
// Tests make the draws repeatable.
void seedRandomEngine(std::uint64_t seed);

// A draw from the standard normal distribution (Marsaglia and Tsang's ziggurat: a table look-up
// and a multiplication for 98 % of the draws, where the polar method needs a log and a root).
double standardNormal(RandomEngine& random);
// A uniform draw from the open interval (0, 1).
double openUniform(RandomEngine& random);

// Picoseconds since the simulated library's clock started (a steady clock: simulated time never
// goes back when the wall clock is set).
std::int64_t mockNowPs();
// Tests drive the clock by hand: a fixed time until cleared with nullopt.
void setMockTime(std::optional<std::int64_t> picoseconds);

inline constexpr std::int64_t kPsPerSecond = 1'000'000'000'000;

}  // namespace qv::mock
