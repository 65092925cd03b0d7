#include "webapp/db/measurement_classes.hpp"

#include <algorithm>

namespace qv::db {

const std::vector<MeasurementClass>& measurementClasses() {
  using enum Normalization;
  using enum ReadOut;
  static const std::vector<MeasurementClass> table{
      {.className = "Countrate", .options = {"running", "name", "comments"}, .keepsHistory = true},
      {.className = "Counter",
       .options = {"index", "ifDataNormalized", "hasLogYAxis", "name", "comments", "running"},
       .normalization = OnOff,
       .logAxis = true},
      {.className = "CountBetweenMarkers",
       .options = {"ready", "hasLogYAxis", "name", "comments", "index", "running"},
       .logAxis = true},
      {.className = "TimeDifferences",
       .options = {"index", "name", "comments", "counts", "ready", "running"}},
      {.className = "Histogram",
       .options = {"index", "hasLogYAxis", "name", "comments", "running"},
       .logAxis = true},
      {.className = "Correlation",
       .options = {"index", "ifDataNormalized", "hasLogYAxis", "name", "comments", "running"},
       .normalization = OnOff,
       .logAxis = true,
       .readOut = ErrorBarsWhenNormalized},
      {.className = "Flim", .options = {"index", "name", "comments", "running"}},
      {.className = "StartStop", .options = {"counts", "name", "comments", "running"}},
      {.className = "Scope",
       .options = {"toggleStacking", "name", "comments", "ready", "running"},
       .stacking = true,
       .readOut = StepTraces},
      {.className = "HistogramLogBins",
       .options = {"binEdges", "ifDataNormalizedCountsPerPs", "ifDataNormalizedG2", "hasLogYAxis", "name",
                   "comments", "running"},
       .normalization = ThreeWay,
       .logAxis = true,
       .readOut = ChosenNormalization},
      {.className = "Histogram2D", .options = {"index", "index_1", "index_2", "name", "comments", "running"}},
  };
  return table;
}

const MeasurementClass* knownMeasurementClass(std::string_view className) {
  for (const MeasurementClass& row : measurementClasses()) {
    if (row.className == className) return &row;
  }
  return nullptr;
}

const MeasurementClass& measurementTraits(std::string_view className) {
  static const MeasurementClass unknown{};
  const MeasurementClass* row = knownMeasurementClass(className);
  return row ? *row : unknown;
}

std::vector<std::string> measurementClassNames(bool (*pass)(const MeasurementClass&)) {
  std::vector<std::string> names;
  for (const MeasurementClass& row : measurementClasses()) {
    if (pass(row)) names.emplace_back(row.className);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace qv::db
