#include "webapp/mock/mock_random.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>

namespace qv::mock {
namespace {

std::optional<std::int64_t>& fixedTime() {
  static std::optional<std::int64_t> time;
  return time;
}

// The 128 layers of the ziggurat under the normal density exp(-x²/2).
struct Ziggurat {
  std::array<std::uint32_t, 128> k;  // layer test bounds on |hz|
  std::array<double, 128> w;         // hz to x scale per layer
  std::array<double, 128> f;         // density at the layer's edge
  static constexpr double kTail = 3.442619855899;

  Ziggurat() {
    constexpr double m = 2147483648.0;  // 2^31
    constexpr double area = 9.91256303526217e-3;
    double d = kTail;
    double t = d;
    const double q = area / std::exp(-0.5 * d * d);
    k[0] = static_cast<std::uint32_t>((d / q) * m);
    k[1] = 0;
    w[0] = q / m;
    w[127] = d / m;
    f[0] = 1.0;
    f[127] = std::exp(-0.5 * d * d);
    for (int i = 126; i >= 1; --i) {
      d = std::sqrt(-2.0 * std::log(area / d + std::exp(-0.5 * d * d)));
      k[i + 1] = static_cast<std::uint32_t>((d / t) * m);
      t = d;
      f[i] = std::exp(-0.5 * d * d);
      w[i] = d / m;
    }
  }
};

const Ziggurat& ziggurat() {
  static const Ziggurat table;
  return table;
}

}  // namespace

double openUniform(RandomEngine& random) { return (static_cast<double>(random() >> 11) + 0.5) * 0x1.0p-53; }

double standardNormal(RandomEngine& random) {
  const Ziggurat& z = ziggurat();
  for (;;) {
    const auto hz = static_cast<std::int32_t>(random() >> 32);
    const int iz = hz & 127;
    const double x = hz * z.w[iz];
    if (static_cast<std::uint32_t>(std::abs(static_cast<std::int64_t>(hz))) < z.k[iz]) return x;
    if (iz == 0) {  // the tail beyond the base layer
      double tx, ty;
      do {
        tx = -std::log(openUniform(random)) / Ziggurat::kTail;
        ty = -std::log(openUniform(random));
      } while (ty + ty < tx * tx);
      return hz > 0 ? Ziggurat::kTail + tx : -Ziggurat::kTail - tx;
    }
    if (z.f[iz] + openUniform(random) * (z.f[iz - 1] - z.f[iz]) < std::exp(-0.5 * x * x)) return x;
  }
}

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
