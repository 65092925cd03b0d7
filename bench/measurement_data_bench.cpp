// One getData request of a 1000-bin simulated Histogram without the network: the registry's
// dispatch, the data, the reply text. Reference: writing the same reply's numbers alone.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "core/json_wire.hpp"
#include "webapp/db/measurement_entry.hpp"
#include "webapp/db/qvdb.hpp"
#include "webapp/mock/quolvar_mock.hpp"

namespace {

using namespace qv;

std::string histogramId(db::QVDB& registry) {
  if (registry.getQuolvars().empty()) registry.createQuolvar("1002c1");
  const Value created =
      registry.createMeasurement("1002c1", "Histogram", Value::array({1, -134217728, 1000, 1000}));
  return created[0].get<std::string>();
}

void HistogramGetDataRequest(benchmark::State& state) {
  db::QVDB registry{mock::mockLibrary()};
  const std::string id = histogramId(registry);
  for (auto _ : state) {
    Value result = registry.runMeasurementFunction(id, "getData", Call{});
    benchmark::DoNotOptimize(toWire(result));
    discard(result);
  }
}

void HistogramReplyTextOnly(benchmark::State& state) {
  db::QVDB registry{mock::mockLibrary()};
  const Value data = registry.runMeasurementFunction(histogramId(registry), "getData", Call{});
  for (auto _ : state) benchmark::DoNotOptimize(toWire(data));
}

}  // namespace

BENCHMARK(HistogramGetDataRequest)->Unit(benchmark::kMicrosecond);
BENCHMARK(HistogramReplyTextOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
