// The simulated measurements whose data is drawn at random: Scope, TimeDifferences, Histogram,
// Correlation, Flim and StartStop.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <random>

#include "core/number_list.hpp"
#include "webapp/mock/mock_measurements.hpp"
#include "webapp/mock/mock_random.hpp"

namespace qv::mock {

using detail::checkedChannels;
using detail::checkedPositive;
using detail::checkedSize;

// ---- Scope ----

Scope::Scope(lib::Instrument& tagger, std::vector<int> channels, int trigger, std::int64_t window_size,
             std::int64_t n_traces, std::int64_t n_max_events)
    : MockMeasurement(tagger, "LogicAnalyzer"),
      channels_(checkedChannels("Scope", std::move(channels))),
      trigger_(trigger),
      window_size_(checkedPositive("Scope", "window_size", window_size)),
      n_traces_(n_traces),
      n_max_events_(checkedSize("Scope", "n_max_events", n_max_events)) {
  // A window holds at most 1000 steps, so at most that many events.
  const std::int64_t events = std::min<std::int64_t>(n_max_events_, 1000);
  // One read costs channels times events: 4 channels with n_max_events = 5000 count as 4 × 1000 =
  // 4000.
  detail::checkedReadCost("Scope", static_cast<std::int64_t>(channels_.size()) * events, kScopeRead,
                          fmt::format("{} channels of up to {} events", channels_.size(), events));
}

const Api& Scope::classApi() {
  // Built once, on the first call, from a copy of the base class's table, so the names added here
  // do not reach the other measurements.
  static const Api api = Api(MockMeasurement::classApi())
                             .def("getDuration", &Scope::getDuration)
                             .def("getWindowSize", &Scope::getWindowSize)
                             .def("ready", &Scope::ready);
  return api;
}

// A coin flip from the top bit of one 64-bit draw. It is independent of the data and of earlier
// answers, so true may be followed by false.
bool Scope::ready() { return randomEngine()() >> 63; }

// Draws a fresh trace per channel on every read, running or not. The window is cut into k equal
// steps, each step gets state 1 or 2, and an event is written where the state changes. With
// window_size = 1000, k = 4, starting state 1 and draws 1, 2, 2, 1, the events are state 2 at 250
// and state 1 at 750.
Value Scope::getData() {
  RandomEngine& random = randomEngine();
  std::uniform_int_distribution<std::int64_t> stepCount(1, 1000);
  auto drawState = [&] { return static_cast<int>(random() >> 63) + 1; };
  Value out = Value::array();
  for (std::size_t c = 0; c < channels_.size(); ++c) {
    // The state before the window opens. It is not reported itself, but a first step that differs
    // from it yields an event at time 0.
    int previous = drawState();
    const std::int64_t k = stepCount(random);
    // Rounding down keeps events inside the window: 1000 in 3 steps gives 333, so the last step
    // begins at 666.
    const std::int64_t stepLength = window_size_ / k;
    Value events = Value::array();
    // The limit counts the events written, not the steps: steps without a change use up none of
    // n_max_events_.
    for (std::int64_t j = 0; j < k && static_cast<std::int64_t>(events.size()) < n_max_events_; ++j) {
      const int state = drawState();
      if (state != previous) events.push_back(Event{j * stepLength, state}.toJson());
      previous = state;
    }
    out.push_back(std::move(events));
  }
  return out;
}

// ---- TimeDifferences ----

TimeDifferences::TimeDifferences(lib::Instrument& tagger, int click_channel, int start_channel,
                                 int next_channel, int sync_channel, std::int64_t binwidth,
                                 std::int64_t n_bins, std::int64_t n_histograms)
    : MockMeasurement(tagger, "TimeDifferences"),
      click_channel_(click_channel),
      start_channel_(start_channel),
      next_channel_(next_channel),
      sync_channel_(sync_channel),
      binwidth_(checkedPositive("TimeDifferences", "binwidth", binwidth)),
      n_bins_(checkedSize("TimeDifferences", "n_bins", n_bins)),
      n_histograms_(n_histograms) {}

const Api& TimeDifferences::classApi() {
  using T = TimeDifferences;
  // Several names share the one method nothing, so callers can use them by name although no
  // separate method stands behind each.
  static const Api api = Api(MockMeasurement::classApi())
                             .def("getIndex", &T::getIndex)
                             .def("getDuration", &T::getDuration)
                             .def("setMaxCounts", &T::nothing)
                             .def("getCounts", &T::nothing)
                             .def("ready", &T::nothing)
                             .def("status", &T::nothing);
  return api;
}

// The index advances by 1 per bin, not by binwidth_ as in Histogram, Correlation and Flim.
Value TimeDifferences::getIndex() const { return detail::steps(n_bins_, 1); }

// ---- Histogram ----

Histogram::Histogram(lib::Instrument& tagger, int click_channel, int start_channel, std::int64_t binwidth,
                     std::int64_t n_bins)
    : MockMeasurement(tagger, "Histogram"),
      click_channel_(click_channel),
      start_channel_(start_channel),
      binwidth_(checkedPositive("Histogram", "binwidth", binwidth)),
      n_bins_(checkedSize("Histogram", "n_bins", n_bins)) {}

const Api& Histogram::classApi() {
  static const Api api = Api(MockMeasurement::classApi()).def("getIndex", &Histogram::getIndex);
  return api;
}

Value Histogram::getIndex() const { return detail::steps(n_bins_, binwidth_); }

// Accumulates: each read adds a random amount to every bin of data_ and returns the running
// totals, so the values depend on how often the histogram has been read. Nothing here depends on
// whether the measurement is running.
Value Histogram::getData() {
  // The spread grows with the histogram's span; binwidth and n_bins are positive, so it is too.
  const double sigma = static_cast<double>(binwidth_) * static_cast<double>(n_bins_) / 10;
  RandomEngine& random = randomEngine();
  if (data_.empty()) data_.assign(static_cast<std::size_t>(n_bins_), 0.0);  // made by the first read
  // The absolute value keeps bins from shrinking between reads: with sigma = 500 a draw of -0.4
  // adds 200.
  for (double& bin : data_) bin += std::abs(sigma * standardNormal(random));
  return floatList(data_);
}

// ---- Correlation ----

Correlation::Correlation(lib::Instrument& tagger, int channel_1, int channel_2, std::int64_t binwidth,
                         std::int64_t n_bins)
    : MockMeasurement(tagger, "Correlation"),
      channel_1_(channel_1),
      channel_2_(channel_2 == lib::CHANNEL_UNUSED ? channel_1 : channel_2),
      binwidth_(checkedPositive("Correlation", "binwidth", binwidth)),
      n_bins_(checkedSize("Correlation", "n_bins", n_bins)) {
  // A read draws one random number per bin, so the bin count alone is the cost.
  detail::checkedReadCost("Correlation", n_bins_, kCorrelationRead, fmt::format("{} bins", n_bins_));
}

const Api& Correlation::classApi() {
  static const Api api = Api(MockMeasurement::classApi())
                             .def("getIndex", &Correlation::getIndex)
                             .def("getDataNormalized", &Correlation::getDataNormalized);
  return api;
}

// The index advances by binwidth_ per bin and has n_bins_ entries, as many as getData and
// getDataNormalized return.
Value Correlation::getIndex() const { return detail::steps(n_bins_, binwidth_); }

// Draws all bins anew and stores nothing, so two reads are unrelated, unlike the growing totals of
// Histogram.
Value Correlation::getData() {
  RandomEngine& random = randomEngine();
  std::vector<double> out(static_cast<std::size_t>(n_bins_));
  // Values scatter around 34 with a spread of 10. A draw of 0.6 gives 40; a draw of -3.5 would
  // give -1 and is raised to 0, since a count cannot be negative.
  for (double& bin : out) bin = std::max(0.0, 34.0 + 10.0 * standardNormal(random));
  return floatList(out);
}

// Draws its own whole numbers from 1 to 9, both ends included. They are not computed from what
// getData returned, so the two results cannot be compared bin by bin.
Value Correlation::getDataNormalized() {
  std::uniform_int_distribution<std::int64_t> digit(1, 9);
  std::vector<std::int64_t> out(static_cast<std::size_t>(n_bins_));
  for (std::int64_t& bin : out) bin = digit(randomEngine());
  return integerList(out);
}

// ---- Flim ----

Flim::Flim(lib::Instrument& tagger, int click_channel, int start_channel, int next_channel,
           std::int64_t binwidth, std::int64_t n_bins, std::int64_t n_histograms)
    : MockMeasurement(tagger, "Flim"),
      click_channel_(click_channel),
      start_channel_(start_channel),
      next_channel_(next_channel),
      binwidth_(checkedPositive("Flim", "binwidth", binwidth)),
      n_bins_(checkedSize("Flim", "n_bins", n_bins)),
      n_histograms_(n_histograms) {}

const Api& Flim::classApi() {
  static const Api api = Api(MockMeasurement::classApi()).def("getIndex", &Flim::getIndex);
  return api;
}

// Depends on the settings alone, so it can be asked for before any data has been read.
Value Flim::getIndex() const { return detail::steps(n_bins_, binwidth_); }

// ---- StartStop ----

StartStop::StartStop(lib::Instrument& tagger, int click_channel, int start_channel, std::int64_t binwidth)
    : MockMeasurement(tagger, "StartStop"),
      click_channel_(click_channel),
      start_channel_(start_channel),
      binwidth_(checkedPositive("StartStop", "binwidth", binwidth)) {}

const Api& StartStop::classApi() {
  // Has no getIndex entry of its own, unlike the other tables here that describe binned data: the
  // constructor takes a bin width but no number of bins.
  static const Api api = Api(MockMeasurement::classApi())
                             .def("getDuration", &StartStop::getDuration)
                             .def("getCounts", &StartStop::nothing)
                             .def("status", &StartStop::nothing);
  return api;
}

}  // namespace qv::mock
