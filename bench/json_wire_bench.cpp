// The wire writer on the reply shape that dominates: large arrays of doubles.
// References in the same binary: Dragonbox's own text of each double (jkj::dragonbox::to_chars,
// the floor the writer is held to per double; its digits alone, to_decimal, beside it) and
// nlohmann::json::dump of the same value. WireWriter runs from 10^3 to 10^6 numbers: the cost
// per number (items_per_second) should stay flat. WireWriterBlock writes them from a number block,
// as measurement data are held. WireSlices compares one writer with four on
// counts and on doubles of growing size: where four start to pay is the threshold in toWire.
#include <benchmark/benchmark.h>
#include <dragonbox/dragonbox.h>
#include <dragonbox/dragonbox_to_chars.h>

#include <charconv>
#include <nlohmann/json.hpp>
#include <random>

#include "core/float_text.hpp"
#include "core/json_wire.hpp"
#include "core/number_list.hpp"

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

// 16 rows of n / 16 numbers: small integer counts (Counter data) or doubles.
qv::Value rows(std::size_t n, bool asDoubles) {
  std::mt19937_64 rng(3);
  std::poisson_distribution<int> counts(40);
  std::normal_distribution<double> values(1000.0, 300.0);
  qv::Value out = qv::Value::array();
  for (int r = 0; r < 16; ++r) {
    qv::Value row = qv::Value::array();
    for (std::size_t i = 0; i < n / 16; ++i) {
      if (asDoubles)
        row.push_back(values(rng));
      else
        row.push_back(counts(rng));
    }
    out.push_back(std::move(row));
  }
  return out;
}

std::vector<double> plainDoubles(std::size_t n) {
  std::vector<double> out;
  for (const auto& d : doubles(n)) out.push_back(d.get<double>());
  return out;
}

void DragonboxToChars(benchmark::State& state) {
  const auto v = plainDoubles(1000);
  char buf[64];
  for (auto _ : state)
    for (double d : v) benchmark::DoNotOptimize(jkj::dragonbox::to_chars_n(d, buf));
  state.SetItemsProcessed(state.iterations() * 1000);
}

void DragonboxToDecimal(benchmark::State& state) {
  const auto v = plainDoubles(1000);
  for (auto _ : state)
    for (double d : v) benchmark::DoNotOptimize(jkj::dragonbox::to_decimal(d));
  state.SetItemsProcessed(state.iterations() * 1000);
}

// One double's text: ours (shortest digits, Python's layout) beside std::to_chars' shortest form.
void FloatTextShortest(benchmark::State& state) {
  const auto v = plainDoubles(1000);
  char buf[64];
  for (auto _ : state)
    for (double d : v) benchmark::DoNotOptimize(qv::writeFloat(buf, d));
  state.SetItemsProcessed(state.iterations() * 1000);
}

void StdToCharsShortest(benchmark::State& state) {
  const auto v = plainDoubles(1000);
  char buf[64];
  for (auto _ : state)
    for (double d : v) benchmark::DoNotOptimize(std::to_chars(buf, buf + sizeof buf, d).ptr);
  state.SetItemsProcessed(state.iterations() * 1000);
}

void WireWriter(benchmark::State& state) {
  const auto v = doubles(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(qv::toWire(v));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The same numbers as a block, the form measurement data take in a reply.
void WireWriterBlock(benchmark::State& state) {
  const auto v = qv::floatList(plainDoubles(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(qv::toWire(v));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void NlohmannDump(benchmark::State& state) {
  const auto v = doubles(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(v.dump());
  state.SetItemsProcessed(state.iterations() * state.range(0));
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

// Arguments: numbers, kind (0 counts in 16 rows, 1 doubles in 16 rows), threads.
void WireSlices(benchmark::State& state) {
  const qv::Value v = rows(static_cast<std::size_t>(state.range(0)), state.range(1) == 1);
  const auto threads = static_cast<unsigned>(state.range(2));
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = qv::toWire(v, threads);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["text_kB"] = static_cast<double>(bytes) / 1000;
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

void sliceArguments(benchmark::internal::Benchmark* b) {
  for (int kind : {0, 1})
    for (int n : {1 << 14, 1 << 16, 1 << 17, 1 << 18, 1 << 20})
      for (int threads : {1, 4}) b->Args({n, kind, threads});
}

}  // namespace

BENCHMARK(DragonboxToChars)->Unit(benchmark::kMicrosecond);
BENCHMARK(DragonboxToDecimal)->Unit(benchmark::kMicrosecond);
BENCHMARK(FloatTextShortest)->Unit(benchmark::kMicrosecond);
BENCHMARK(StdToCharsShortest)->Unit(benchmark::kMicrosecond);
BENCHMARK(WireWriter)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(WireWriterBlock)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(NlohmannDump)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(WireWriterWhole)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(NlohmannDumpWhole)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(WireSlices)->Apply(sliceArguments)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(WireReader)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(NlohmannParse)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
