// The wire writer on the reply shape that dominates: large arrays of doubles.
// Reference: nlohmann::json::dump of the same value, in the same binary.
#include <benchmark/benchmark.h>

#include <charconv>
#include <nlohmann/json.hpp>
#include <random>

#include "core/float_text.hpp"
#include "core/json_wire.hpp"

namespace {

qv::Value doubles(std::size_t n) {
  std::mt19937_64 rng(42);
  std::normal_distribution<double> dist(1000.0, 300.0);
  qv::Value v = qv::Value::array();
  for (std::size_t i = 0; i < n; ++i) v.push_back(dist(rng));
  return v;
}

// Counts and bin edges: whole numbers held as doubles.
qv::Value wholeDoubles(std::size_t n) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int> dist(0, 100000);
  qv::Value v = qv::Value::array();
  for (std::size_t i = 0; i < n; ++i) v.push_back(static_cast<double>(dist(rng)));
  return v;
}

void WireWriterWhole(benchmark::State& state) {
  const auto v = wholeDoubles(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(qv::toWire(v));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void NlohmannDumpWhole(benchmark::State& state) {
  const auto v = wholeDoubles(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(v.dump());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void WireWriter(benchmark::State& state) {
  const auto v = doubles(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(qv::toWire(v));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void NlohmannDump(benchmark::State& state) {
  const auto v = doubles(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(v.dump());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void WireReader(benchmark::State& state) {
  const auto text = qv::toWire(doubles(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(qv::parseJson(text));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void NlohmannParse(benchmark::State& state) {
  const auto text = qv::toWire(doubles(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(qv::Value::parse(text));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// One double's text: ours (shortest digits, Python's layout) beside std::to_chars' shortest form.
void FloatTextShortest(benchmark::State& state) {
  const auto v = doubles(1000);
  char buf[64];
  for (auto _ : state)
    for (const auto& d : v) benchmark::DoNotOptimize(qv::writeFloat(buf, d.get<double>()));
  state.SetItemsProcessed(state.iterations() * 1000);
}

void StdToCharsShortest(benchmark::State& state) {
  const auto v = doubles(1000);
  char buf[64];
  for (auto _ : state)
    for (const auto& d : v)
      benchmark::DoNotOptimize(std::to_chars(buf, buf + sizeof buf, d.get<double>()).ptr);
  state.SetItemsProcessed(state.iterations() * 1000);
}

}  // namespace

BENCHMARK(FloatTextShortest)->Unit(benchmark::kMicrosecond);
BENCHMARK(StdToCharsShortest)->Unit(benchmark::kMicrosecond);
BENCHMARK(WireWriter)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(NlohmannDump)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(WireWriterWhole)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(NlohmannDumpWhole)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(WireReader)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(NlohmannParse)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
