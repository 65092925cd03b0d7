// The instrument dictionary of the 36-channel simulated instrument: built, and written as a reply.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "core/json_wire.hpp"
#include "library/loader.hpp"
#include "webapp/db/quolvar_entry.hpp"
#include "webapp/mock/quolvar_mock.hpp"

namespace {

qv::db::QuolvarEntry& entry() {
  static auto* e = [] {
    qv::lib::setInstrumentLibrary(&qv::mock::mockLibrary());
    auto object = qv::mock::mockLibrary().createQuolvar("1002c1", qv::lib::Resolution::Standard);
    return new qv::db::QuolvarEntry(qv::mock::mockLibrary(), std::move(object), "", {});
  }();
  return *e;
}

void GetSettings(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(entry().getSettings());
}

void WriteSettings(benchmark::State& state) {
  const qv::Value settings = entry().getSettings();
  for (auto _ : state) benchmark::DoNotOptimize(qv::toWire(settings));
}

void GetterByName(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(entry().quolvarObjectGetter("triggerLevel", qv::Value(3)));
}

}  // namespace

BENCHMARK(GetSettings)->Unit(benchmark::kMicrosecond);
BENCHMARK(WriteSettings)->Unit(benchmark::kMicrosecond);
BENCHMARK(GetterByName)->Unit(benchmark::kNanosecond);
BENCHMARK_MAIN();
