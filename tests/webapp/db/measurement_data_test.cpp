// The data read-out: scope step traces, normalised correlation with error bars, and the plain
// library data for every other case.
#include <gtest/gtest.h>

#include <cmath>

#include "core/number_list.hpp"
#include "measurement_fakes.hpp"

namespace qv::db::testing {
namespace {

Value events(std::initializer_list<std::pair<int, int>> timesAndStates) {
  Value out = Value::array();
  for (const auto& [time, state] : timesAndStates) out.push_back(Value{{"time", time}, {"state", state}});
  return out;
}

TEST_F(MeasurementTest, ScopeEventsBecomeStepTracesReachingTheWindowsEnd) {
  MeasurementEntry& scope = create("Scope");
  library.last->windowSize = 100;
  library.last->data = Value::array({events({{10, 1}, {30, 2}}), events({}), events({{0, 0}, {50, 1}})});
  EXPECT_EQ(scope.getData(), Value::parse(R"([
      [[10, 30, 30, 100], [1.0, 1.0, 0.0, 0.0]],
      [[], []],
      [[0, 50, 50, 100], [0.5, 0.5, 1.0, 1.0]]])"));
}

TEST_F(MeasurementTest, NormalisedCorrelationCarriesPoissonErrorBars) {
  MeasurementEntry& correlation = create("Correlation");
  library.last->normalized = Value::array({1, 3, 3, 2});
  library.last->data = Value::array({4, 36, 9, 16});
  EXPECT_EQ(correlation.getData(), library.last->data) << "plain data while the flag is off";

  correlation.setIfDataNormalized(true);
  const Value result = plainValue(correlation.getData());
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0], Value::array({1, 3, 3, 2}));
  // Peak at the first 3 (bin 1): f = 36 / 3 = 12, E[i] = sqrt(D[i]) / 12.
  const double expected[] = {1.0 / 6, 0.5, 0.25, 1.0 / 3};
  for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(result[1][i].get<double>(), expected[i]) << i;

  library.last->normalized = Value::array({2, 5});
  library.last->data = Value::array({7, 0});
  EXPECT_EQ(plainValue(correlation.getData()), Value::parse("[[0, 0], [0, 0]]")) << "no counts at the peak";

  // A Counter's flag changes nothing in its read-out.
  MeasurementEntry& counter = create("Counter");
  counter.setIfDataNormalized(true);
  EXPECT_EQ(counter.getData(), Value::array({1, 2, 3}));
}

TEST_F(MeasurementTest, ErrorBarsRefuseDataTheyCannotScale) {
  MeasurementEntry& correlation = create("Correlation", compact({{"ifDataNormalized", true}}));
  struct Case {
    const char* what;
    Value normalized;
    Value raw;
    const char* kind;
  };
  const Case cases[] = {
      {"no normalised data", Value::array(), Value::array({1}), "ValueError"},
      {"fewer counts than normalised bins", Value::array({1, 2, 9}), Value::array({1, 2}), "IndexError"},
      {"a zero peak over counts", Value::array({0, 0}), Value::array({5, 1}), "ZeroDivisionError"},
      {"a negative count", Value::array({1, 2}), Value::array({-4, 2}), "ValueError"},
      {"a text among the counts", Value::array({1, 2}), Value::array({"x", 2}), "TypeError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    library.last->normalized = c.normalized;
    library.last->data = c.raw;
    EXPECT_EQ(errorOf([&] { correlation.getData(); }).first, c.kind);
  }
}

TEST_F(MeasurementTest, GetDataTakesNoArgumentsByName) {
  MeasurementEntry& histogram = create("Histogram");
  const std::string id = histogram.id();
  EXPECT_EQ(db.runMeasurementFunction(id, "getData", Call{}), Value::array({1, 2, 3}));
  EXPECT_EQ(errorOf([&] { db.runMeasurementFunction(id, "getData", Call{{1}}); }).first, "TypeError");
}

}  // namespace
}  // namespace qv::db::testing
