// A measurement entry's data read-out: scope step traces, normalised correlation with error
// bars, the log-bin normalisations, or the library's data as it is.
#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "core/number_list.hpp"
#include "core/pyhelpers.hpp"
#include "webapp/db/measurement_entry.hpp"

namespace qv::db {
namespace {

// Every element as a double: TypeError naming `what` at the first that is no number.
std::vector<double> countsOf(const NumberView& list, const char* what) {
  std::vector<double> out(list.size());
  const std::size_t bad = list.copyNumbers(out);
  if (bad < out.size())
    throw TypeError(fmt::format("{} must hold numbers, not {}", what, typeName(list.at(bad))));
  return out;
}

// A state above 0 is drawn at 2 - state (1 high, 2 low); any other halfway between.
double levelOf(const Value& state) {
  const double s = state.is_number() ? state.get<double>() : 0.0;
  return s > 0 ? 2.0 - s : 0.5;
}

Value stepTrace(const Value& events, const Value& windowSize) {
  Value xs = Value::array();
  Value ys = Value::array();
  const std::size_t n = events.is_array() ? events.size() : 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Value& event = events[i];
    const double level = levelOf(getKey(event, "state"));
    xs.push_back(getKey(event, "time"));
    xs.push_back(i + 1 < n ? getKey(events[i + 1], "time") : windowSize);
    ys.push_back(level);
    ys.push_back(level);
  }
  return Value::array({std::move(xs), std::move(ys)});
}

}  // namespace

Value MeasurementEntry::getData() {
  switch (traits_.readOut) {
    case ReadOut::StepTraces:
      return getScopeTraces();
    case ReadOut::ErrorBarsWhenNormalized:
      if (truthy(getIfDataNormalized())) return getCorrelationNormalizedDataWithErrorBars();
      break;
    case ReadOut::ChosenNormalization: {
      const std::string type = getIfDataNormalizedType();
      if (type == "ps") return getDataNormalizedCountsPerPs();
      if (type == "g2") return getDataNormalizedG2();
      break;
    }
    case ReadOut::Library:
      break;
  }
  // Straight to the object: by name this would find the entry's own getData again.
  return MeasurementObject_->getData();
}

Value MeasurementEntry::getScopeTraces() {
  Value channels = MeasurementObject_->getData();
  const Value windowSize = runFunctionByName("getWindowSize", Call{});
  Value out = Value::array();
  for (const Value& events : channels) out.push_back(stepTrace(events, windowSize));
  return out;
}

Value MeasurementEntry::getCorrelationNormalizedDataWithErrorBars() {
  Value normalized = runFunctionByName("getDataNormalized", Call{});
  const Value rawData = MeasurementObject_->getData();
  const auto normalizedView = NumberView::of(normalized);
  const auto rawView = NumberView::of(rawData);
  if (!normalizedView || !rawView) throw TypeError("correlation data must be lists of numbers");
  const std::vector<double> norm = countsOf(*normalizedView, "normalised data");
  if (norm.empty()) throw ValueError("No normalised correlation data: the peak is undefined");
  std::size_t peak = 0;
  for (std::size_t i = 1; i < norm.size(); ++i) {
    if (norm[i] > norm[peak]) peak = i;
  }
  if (peak >= rawView->size())
    throw IndexError(
        fmt::format("Correlation counts hold {} bins, the normalised data {}", rawView->size(), norm.size()));
  const std::vector<double> raw = countsOf(*rawView, "correlation counts");
  const double peakCount = raw[peak];
  if (peakCount == 0) {
    const std::vector<std::int64_t> zeros(raw.size(), 0);
    return Value::array({integerList(zeros), integerList(zeros)});
  }
  const double peakNormalized = norm[peak];
  if (peakNormalized == 0) throw ZeroDivisionError("float division by zero");
  const double scale = peakCount / peakNormalized;
  std::vector<double> errors(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] < 0)
      throw ValueError(fmt::format("Negative correlation count {} in bin {}", floatText(raw[i]), i));
    errors[i] = std::sqrt(raw[i]) / scale;
  }
  return Value::array({std::move(normalized), floatList(errors)});
}

// The library object's operations of these names: the entry's own would be found again by name.
Value MeasurementEntry::getDataNormalizedCountsPerPs() {
  return runObjectsFunction(*MeasurementObject_, "getDataNormalizedCountsPerPs", Call{});
}

Value MeasurementEntry::getDataNormalizedG2() {
  return runObjectsFunction(*MeasurementObject_, "getDataNormalizedG2", Call{});
}

}  // namespace qv::db
