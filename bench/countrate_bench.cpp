// Countrate.getData on a simulated channel holding 10^3 and 10^6 tags: tags only grow and stay
// sorted, so a count rate searches them instead of walking them (goal: ratio <= 2).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "webapp/mock/mock_instrument.hpp"
#include "webapp/mock/mock_random.hpp"
#include "webapp/mock/quolvar_mock.hpp"

namespace {

using namespace qv;

void CountrateGetData(benchmark::State& state) {
  mock::MockLibrary library;
  auto instrument = library.createQuolvar("1002c1", lib::Resolution::Standard);
  mock::setMockTime(1'000'000);
  const auto* construct = library.findMeasurementClass("Countrate");
  auto countrate = (*construct)(*instrument, Call{{Value::array({1})}});
  mock::MockChannel& channel = mock::mockChannelsOf(*instrument).channel(1);
  const auto tags = static_cast<std::size_t>(state.range(0));
  std::int64_t now = 1'000'000;
  while (channel.tags().size() < tags) {  // tags after the measurement's start: all of them count
    mock::setMockTime(++now);
    channel.getTags();
  }
  for (auto _ : state) {
    mock::setMockTime(++now);
    benchmark::DoNotOptimize(countrate->getData());
  }
  state.counters["tags"] = static_cast<double>(channel.tags().size());
  mock::setMockTime(std::nullopt);
}

}  // namespace

BENCHMARK(CountrateGetData)->Arg(1000)->Arg(1000000)->Unit(benchmark::kNanosecond);
BENCHMARK_MAIN();
