// The simulated measurements' common base and the table of simulated classes by name.
#include <fmt/format.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <random>

#include "core/number_list.hpp"
#include "webapp/mock/mock_instrument.hpp"
#include "webapp/mock/mock_measurements.hpp"
#include "webapp/mock/mock_random.hpp"
#include "webapp/mock/mock_virtual_instrument.hpp"
#include "webapp/mock/replay_measurements.hpp"

namespace qv::mock {

using lib::CHANNEL_UNUSED;
using lib::Instrument;
using lib::Measurement;

namespace detail {

std::int64_t checkedSize(std::string_view cls, std::string_view param, std::int64_t value) {
  if (value < 1 || value > kMaxBins)
    throw ValueError(fmt::format("{}: {} must lie between 1 and {}, not {}", cls, param, kMaxBins, value));
  return value;
}

std::int64_t checkedPositive(std::string_view cls, std::string_view param, std::int64_t value) {
  if (value <= 0) throw ValueError(fmt::format("{}: {} must be greater than 0, not {}", cls, param, value));
  return value;
}

std::vector<int> checkedChannels(std::string_view cls, std::vector<int> channels) {
  if (channels.size() > kMaxChannels)
    throw ValueError(fmt::format("{}: at most {} channels, not {}", cls, kMaxChannels, channels.size()));
  return channels;
}

std::int64_t maxElementsPerRead(const ReadCost& cost) {
  return static_cast<std::int64_t>(kReadBudgetMs * 1e6 / cost.nsPerElement);
}

void checkedReadCost(std::string_view cls, std::int64_t elements, const ReadCost& cost,
                     std::string_view shape) {
  const std::int64_t most = maxElementsPerRead(cost);
  if (elements <= most) return;
  const double ms = static_cast<double>(elements) * cost.nsPerElement / 1e6;
  const std::string duration = ms < 1000 ? fmt::format("{:.0f} ms", ms) : fmt::format("{:.1f} s", ms / 1000);
  throw ValueError(
      fmt::format("{}: one read of {} would hold the server for about {}; at most {} {} per read", cls, shape,
                  duration, most, cost.what));
}

Value steps(std::int64_t n, std::int64_t step) { return stepList(static_cast<std::size_t>(n), step); }

}  // namespace detail

Value Event::toJson() const { return Value{{"time", time}, {"state", state}}; }

MockMeasurement::MockMeasurement(Instrument& tagger, std::string name)
    : tagger(tagger), initiationTime_(mockNowPs()) {
  this->name = std::move(name);
}

const Api& MockMeasurement::classApi() {
  static const Api api =
      Api(Measurement::classApi()).def("getCaptureDuration", &MockMeasurement::getCaptureDuration);
  return api;
}

void MockMeasurement::debug(std::string_view message) const {
  if (!verbatim) return;
  std::printf("[\x1b[4;49;93m%s:\x1b[0mDEBUG]\x1b[0m\t%.*s\n", repr().c_str(),
              static_cast<int>(message.size()), message.data());
}

void MockMeasurement::start() {
  debug("Starting the measurement");
  running = true;
  initiationTime_ = mockNowPs();
}

void MockMeasurement::stop() {
  debug("Stopping the measurement");
  if (running) stoppedAt_ = mockNowPs();
  running = false;
}

void MockMeasurement::clear() {
  debug("Clearing the measurement");
  initiationTime_ = mockNowPs();
  stoppedAt_ = initiationTime_;
}

Value MockMeasurement::getData() {
  if (!running) return Value::array();
  std::vector<double> out(1000);
  for (double& d : out) d = standardNormal(randomEngine());
  return floatList(out);
}

std::int64_t MockMeasurement::getCaptureDuration() {
  return std::max<std::int64_t>(0, (running ? mockNowPs() : stoppedAt_) - initiationTime_);
}

double MockMeasurement::getDuration() {
  if (!running) return 0.0;
  return static_cast<double>(mockNowPs() - initiationTime_) / static_cast<double>(kPsPerSecond);
}

MockChannel& MockMeasurement::channel(int number) { return mockChannelsOf(tagger).channel(number); }

void MockMeasurement::readTagsOf(const std::vector<int>& channels, const TagReader& reader) {
  MockChannelSource& source = mockChannelsOf(tagger);
  for (int number : channels) {
    try {
      MockChannel& record = source.channel(number);
      record.addReader(reader);
      readChannels_.push_back(&record);
    } catch (const Error&) {
      // A channel the instrument lacks fails when the data is read, not here.
    }
  }
}

void MockMeasurement::stopReadingTags(const TagReader& reader) {
  for (MockChannel* record : readChannels_) record->removeReader(reader);
  readChannels_.clear();
}

// ---- the table of simulated classes ----

namespace {

// On the replay instrument the class computes its data from the replayed tags; elsewhere it is
// the simulation of the fixed instruments.
template <class T, class... A>
lib::MeasurementConstructor constructor(const char* name, std::vector<Param> params) {
  auto simulated = bindConstructor<Measurement, T, Instrument, A...>(name, params);
  auto bind = bindConstructorArguments<A...>(name, params);
  auto make = [simulated, bind, name](Instrument& instrument,
                                      const Call& call) -> std::unique_ptr<Measurement> {
    if (auto* replay = dynamic_cast<MockQuolvarVirtual*>(&instrument))
      return makeReplayMeasurement(name, replay->tagReplay(), bind(call));
    return simulated(instrument, call);
  };
  return lib::MeasurementConstructor(std::move(make), params, std::move(bind));
}

const std::map<std::string, lib::MeasurementConstructor, std::less<>>& mockClasses() {
  using Channels = std::vector<int>;
  using I = std::int64_t;
  const Value unused = CHANNEL_UNUSED;
  static const std::map<std::string, lib::MeasurementConstructor, std::less<>> classes{
      {"Countrate", constructor<Countrate, Channels>("Countrate", {arg("channels")})},
      {"Counter", constructor<Counter, Channels, I, I>(
                      "Counter", {arg("channels"), arg("binwidth") = 1000, arg("n_values") = 1})},
      {"Scope", constructor<Scope, Channels, int, I, I, I>(
                    "Scope", {arg("channels"), arg("trigger"), arg("window_size") = 1000000000,
                              arg("n_traces") = 1, arg("n_max_events") = 1000})},
      {"CountBetweenMarkers",
       constructor<CountBetweenMarkers, int, int, int, I>(
           "CountBetweenMarkers", {arg("click_channel"), arg("begin_channel"), arg("end_channel") = unused,
                                   arg("n_values") = 1000})},
      {"TimeDifferences",
       constructor<TimeDifferences, int, int, int, int, I, I, I>(
           "TimeDifferences", {arg("click_channel"), arg("start_channel") = unused,
                               arg("next_channel") = unused, arg("sync_channel") = unused,
                               arg("binwidth") = 1000, arg("n_bins") = 1000, arg("n_histograms") = 1})},
      {"Histogram", constructor<Histogram, int, int, I, I>(
                        "Histogram", {arg("click_channel"), arg("start_channel") = unused,
                                      arg("binwidth") = 1000, arg("n_bins") = 1000})},
      {"Correlation", constructor<Correlation, int, int, I, I>(
                          "Correlation", {arg("channel_1"), arg("channel_2") = unused, arg("binwidth") = 1000,
                                          arg("n_bins") = 1000})},
      {"Flim", constructor<Flim, int, int, int, I, I, I>(
                   "Flim", {arg("click_channel"), arg("start_channel"), arg("next_channel"),
                            arg("binwidth") = 1000, arg("n_bins") = 1000, arg("n_histograms") = 1})},
      {"StartStop",
       constructor<StartStop, int, int, I>(
           "StartStop", {arg("click_channel"), arg("start_channel") = unused, arg("binwidth") = 1000})},
  };
  return classes;
}

}  // namespace

const lib::MeasurementConstructor* findMockMeasurementClass(std::string_view name) {
  const auto& classes = mockClasses();
  const auto found = classes.find(name);
  return found == classes.end() ? nullptr : &found->second;
}

}  // namespace qv::mock
