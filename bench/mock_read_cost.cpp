// What one read of a simulated measurement costs the loop, per element, by class: the data, the
// entry's read-out and the reply's text, as a getData or getIndex request runs them (no socket).
// Prints the measured cost beside the cost the simulation assumes when it refuses a measurement
// at construction, and the time of one read at the largest size it accepts beside the budget.
// The same for making one: every class at its caps, created (the reply's text included) beside
// one read of it and the budget; and an instrument's settings reply with four Counters at their
// cap, beside one getIndex read of such a Counter.
// Times are the thread's processor time (user and system, page faults included), which other
// work on a busy machine does not inflate as it does wall time.
// Usage: mock_read_cost [ELEMENTS=200000 [ONLY]]   (fewer where the cap is lower)   (ONLY: the cases whose
// label holds that text)
//   (a Release build: cmake -DQV_BUILD_BENCH=ON)
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/json_wire.hpp"
#include "core/number_list.hpp"
#include "core/value.hpp"
#include "library/loader.hpp"
#include "webapp/db/qvdb.hpp"
#include "webapp/mock/mock_measurements.hpp"
#include "webapp/mock/quolvar_mock.hpp"

namespace {

using namespace qv;
double threadMs() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Case {
  const char* label;
  const char* cls;
  const char* read;
  const mock::ReadCost& cost;
  // Constructor arguments for about n elements per read.
  std::function<Value(std::int64_t n)> args;
  bool normalized = false;
  std::int64_t cap = 0;  // the largest size the class accepts, when no read cost sets it
};

Value channels(std::int64_t n) {
  Value list = Value::array();
  for (std::int64_t i = 0; i < n; ++i) list.push_back(1 + i % 18);
  return list;
}

// Length of a list, plain or a block of numbers.
std::size_t lengthOf(const Value& list) {
  const auto view = NumberView::of(list);
  return view ? view->size() : 0;
}

// Elements the read handed out: values, or events for the step traces of a Scope.
std::size_t elementsOf(const Case& c, const Value& result) {
  if (std::string(c.cls) == "Scope") {
    std::size_t events = 0;
    for (const Value& trace : result) events += lengthOf(trace[0]) / 2;
    return events;
  }
  if (c.normalized) return lengthOf(result[0]);
  if (std::string(c.cls) == "Counter" && std::string(c.read) == "getData") {
    std::size_t values = 0;
    for (const Value& channel : result) values += lengthOf(channel);
    return values;
  }
  return lengthOf(result);
}

struct Timing {
  double msPerRead;
  std::size_t elements;
  double msToCreate;     // the construction and its reply's text (the option read-out): median
  double msToCreateMax;  // and the worst of the creations
};

double median(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// One creation as a createMeasurement request runs it: the measurement and its reply's text.
std::string create(db::QVDB& registry, const char* cls, const Value& args, double& ms) {
  const double from = threadMs();
  Value created = registry.createMeasurement("1002c1", cls, args);
  std::string createdText = toWire(created);
  ms = threadMs() - from;
  std::string id = created[0].get<std::string>();
  discard(created);
  return id;
}

// Five creations (each removed but the last), then the median of nine reads after one.
Timing timeReads(db::QVDB& registry, const Case& c, const Value& args) {
  std::vector<double> creations(5);
  std::string id;
  for (std::size_t i = 0; i < creations.size(); ++i) {
    if (!id.empty()) registry.removeMeasurementById(id);
    id = create(registry, c.cls, args, creations[i]);
  }
  const double msToCreateMax = *std::max_element(creations.begin(), creations.end());
  if (c.normalized) registry.runMeasurementFunction(id, "setIfDataNormalized", Call{{true}});
  std::vector<double> ms;
  std::size_t elements = 0;
  for (int i = 0; i < 10; ++i) {
    const double start = threadMs();
    Value result = registry.runMeasurementFunction(id, c.read, Call{});
    std::string text = toWire(result);
    elements = std::max(elements, elementsOf(c, result));
    discard(result);
    text = {};
    if (i > 0) ms.push_back(threadMs() - start);
  }
  registry.removeMeasurementById(id);
  return {median(ms), elements, median(creations), msToCreateMax};
}

// The instrument's settings reply (getSettings and its text) with `count` measurements made with
// these arguments: the median of five.
double timeInstrumentSettings(db::QVDB& registry, const char* cls, const Value& args, int count) {
  std::vector<std::string> ids;
  double ignored = 0;
  for (int i = 0; i < count; ++i) ids.push_back(create(registry, cls, args, ignored));
  std::vector<double> ms;
  for (int i = 0; i < 5; ++i) {
    const double from = threadMs();
    Value settings = registry.runQuolvarFunction("1002c1", "getSettings", Value::array(), Value::object());
    std::string text = toWire(settings);
    ms.push_back(threadMs() - from);
    discard(settings);
  }
  for (const std::string& id : ids) registry.removeMeasurementById(id);
  return median(ms);
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t n = argc > 1 ? std::atoll(argv[1]) : 200'000;
  lib::setInstrumentLibrary(&mock::mockLibrary());  // as the server does when mocking
  db::QVDB registry{mock::mockLibrary()};
  registry.createQuolvar("1002c1");

  using mock::kCounterRead, mock::kScopeRead, mock::kCorrelationRead;
  // Reads the simulation assumes no cost for: bounded by kMaxBins alone.
  constexpr mock::ReadCost unchecked{"", mock::kReadBudgetMs * 1e6 / mock::kMaxBins};
  // Arguments for about n elements per read; the cap's size is found by the same function.
  const std::vector<Case> cases = {
      {"Counter getData", "Counter", "getData", kCounterRead,
       [](std::int64_t k) {
         return Value::array({channels(10), 1000, std::max<std::int64_t>(1, k / 10)});
       }},
      {"Counter getIndex", "Counter", "getIndex", kCounterRead,
       [](std::int64_t k) {
         return Value::array({channels(1), 1000, k});
       }},
      {"Scope getData", "Scope", "getData", kScopeRead,
       [](std::int64_t k) {
         return Value::array({channels(std::max<std::int64_t>(1, k / 1000)), 1, 1'000'000'000, 1, 1000});
       }},
      {"Histogram getData", "Histogram", "getData", unchecked,
       [](std::int64_t k) {
         return Value::array({1, -134217728, 1000, k});
       }},
      {"Correlation getData", "Correlation", "getData", kCorrelationRead,
       [](std::int64_t k) {
         return Value::array({1, 2, 1000, k});
       }},
      {"Correlation normalised", "Correlation", "getData", kCorrelationRead,
       [](std::int64_t k) {
         return Value::array({1, 2, 1000, k});
       },
       true},
      {"CountBetweenMarkers getData", "CountBetweenMarkers", "getData", unchecked,
       [](std::int64_t k) {
         return Value::array({1, 2, -134217728, k});
       }},
      {"TimeDifferences getIndex", "TimeDifferences", "getIndex", unchecked,
       [](std::int64_t k) {
         return Value::array({1, 2, 3, -134217728, 1000, k});
       }},
      {"Flim getIndex", "Flim", "getIndex", unchecked,
       [](std::int64_t k) {
         return Value::array({1, 2, 3, 1000, k, 1});
       }},
      {"Countrate getData", "Countrate", "getData", unchecked,
       [](std::int64_t k) { return Value::array({channels(k)}); }, false,
       static_cast<std::int64_t>(mock::kMaxChannels)},
      {"StartStop getData", "StartStop", "getData", unchecked,
       [](std::int64_t) {
         return Value::array({1, 2, 1000});
       },
       false, 1000},
  };

  std::printf("one read of a simulated measurement, median of 9 (data, read-out, reply text; no socket)\n");
  std::printf("%-28s %9s %9s %10s %11s | %9s %10s %10s %10s %9s\n", "", "elements", "ms/read", "ns/element",
              "assumed ns", "cap", "ms at cap", "create ms", "worst", "budget");
  for (const Case& c : cases) {
    if (argc > 2 && std::string(c.label).find(argv[2]) == std::string::npos) continue;
    const std::int64_t cap = c.cap ? c.cap : mock::detail::maxElementsPerRead(c.cost);
    const Timing measured = timeReads(registry, c, c.args(std::min(n, cap)));
    const double ns =
        measured.msPerRead * 1e6 / static_cast<double>(std::max<std::size_t>(1, measured.elements));
    const Timing atCap = timeReads(registry, c, c.args(cap));
    const std::string assumed = *c.cost.what ? std::to_string(static_cast<int>(c.cost.nsPerElement)) : "none";
    std::printf("%-28s %9zu %9.2f %10.1f %11s | %9lld %10.2f %10.2f %10.2f %9.0f\n", c.label,
                measured.elements, measured.msPerRead, ns, assumed.c_str(), static_cast<long long>(cap),
                atCap.msPerRead, atCap.msToCreate, atCap.msToCreateMax, mock::kReadBudgetMs);
  }
  std::printf(
      "assumed ns: the measured cost times the margin for a slower machine (none assumed: kMaxBins\n"
      "bounds the read); a Scope's cap counts the most events its channels can hand out (1000\n"
      "each), its reads hand out about a quarter of that. create ms: the median of five creations\n"
      "at the cap (the measurement and its reply's text), worst: the slowest of them\n");

  if (argc > 2 && std::string("instrument getSettings").find(argv[2]) == std::string::npos) return 0;
  const std::int64_t counterCap = mock::detail::maxElementsPerRead(kCounterRead);
  const Case& index = cases[1];
  const double oneIndex = timeReads(registry, index, index.args(counterCap)).msPerRead;
  std::printf("\n%-28s %10s %16s %9s\n", "instrument getSettings", "ms", "one getIndex ms", "budget");
  for (int count : {1, 4}) {
    const double ms = timeInstrumentSettings(registry, "Counter", index.args(counterCap), count);
    const std::string label = "with " + std::to_string(count) + " Counter(s) at cap";
    std::printf("%-28s %10.2f %16.2f %9.0f\n", label.c_str(), ms, oneIndex, mock::kReadBudgetMs);
  }
  return 0;
}
