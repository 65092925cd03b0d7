// A set-up of six simulated instruments with ten measurements each: restored from its saved
// document through reset, beside building the same set-up directly through the registry; saved
// (with the document's size) and written as the reply text.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "core/json_wire.hpp"
#include "library/loader.hpp"
#include "webapp/db/database_entity.hpp"
#include "webapp/db/quolvar_all.hpp"
#include "webapp/db/qvdb.hpp"
#include "webapp/mock/quolvar_mock.hpp"

namespace {

using qv::Value;

struct Measurement {
  const char* cls;
  const char* args;
};

// Ten measurements that every simulated instrument accepts (channels 1 and 2 exist on all).
constexpr Measurement kMeasurements[] = {
    {"Countrate", "[[1, 2]]"},
    {"Counter", "[[1, 2], 1000, 100]"},
    {"Histogram", "[1, 2, 10, 1000]"},
    {"Correlation", "[1, 2, 10, 1000]"},
    {"StartStop", "[1, 2, 10]"},
    {"TimeDifferences", "[1, 2]"},
    {"CountBetweenMarkers", "[1, 2]"},
    {"Flim", "[1, 2, 1]"},
    {"Scope", "[[1], 2]"},
    {"Countrate", "[[2]]"},
};
constexpr const char* kSerials[] = {"0000c0", "0001c0", "0002c0", "1000c1", "1001c1", "1002c1"};

qv::db::QVDB& registry() {
  static auto* db = [] {
    qv::lib::setInstrumentLibrary(&qv::mock::mockLibrary());
    return new qv::db::QVDB(qv::mock::mockLibrary());
  }();
  return *db;
}

// The set-up built call by call, as the front-end builds it.
void buildDirectly() {
  qv::db::QVDB& db = registry();
  for (const char* serial : kSerials) {
    db.createQuolvar(serial);
    for (const auto& m : kMeasurements) {
      const Value args = Value::parse(m.args);
      Value init = Value::array();
      for (const Value& a : args)
        init.push_back({{"value", a}, {"args", true}, {"displayName", "x"}, {"min", 0}});
      db.createMeasurement(serial, m.cls, args, Value::object(), init,
                           Value::array({{{"pyVarName", "name"}, {"value", m.cls}},
                                         {{"pyVarName", "comments"}, {"value", ""}}}),
                           Value{{"name", m.cls}}, Value{{"version", 0}});
    }
  }
}

const Value& savedDocument() {
  static const Value document = [] {
    registry().reset();
    buildDirectly();
    return registry().save();
  }();
  return document;
}

void RestoreThroughReset(benchmark::State& state) {
  const Value& document = savedDocument();
  for (auto _ : state) registry().reset(document);
  state.counters["measurements"] = static_cast<double>(registry().getMeasurements().size());
}

void BuildDirectly(benchmark::State& state) {
  savedDocument();
  for (auto _ : state) {
    registry().reset();
    buildDirectly();
  }
}

void Save(benchmark::State& state) {
  registry().reset(savedDocument());
  for (auto _ : state) benchmark::DoNotOptimize(registry().save());
  state.counters["bytes"] = static_cast<double>(qv::toWire(registry().save()).size());
}

void SaveAndWrite(benchmark::State& state) {
  registry().reset(savedDocument());
  for (auto _ : state) benchmark::DoNotOptimize(qv::toWire(registry().save()));
}

}  // namespace

BENCHMARK(RestoreThroughReset)->Unit(benchmark::kMillisecond);
BENCHMARK(BuildDirectly)->Unit(benchmark::kMillisecond);
BENCHMARK(Save)->Unit(benchmark::kMillisecond);
BENCHMARK(SaveAndWrite)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
