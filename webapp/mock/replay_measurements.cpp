#include "webapp/mock/replay_measurements.hpp"

#include <fmt/format.h>

#include <limits>
#include <map>

#include "core/number_list.hpp"
#include "webapp/mock/mock_measurements.hpp"

namespace qv::mock {

using detail::checkedPositive;
using detail::checkedSize;
using lib::CHANNEL_UNUSED;

ReplayMeasurement::ReplayMeasurement(std::shared_ptr<TagReplay> replay, TagMeasurement& tags,
                                     std::string className)
    : replay_(std::move(replay)), tags_(tags), className_(std::move(className)) {
  replay_->attach(tags_);
}

ReplayMeasurement::~ReplayMeasurement() { replay_->detach(tags_); }

const Api& ReplayMeasurement::classApi() {
  static const Api api = Api(lib::Measurement::classApi())
                             .def("getCaptureDuration", &ReplayMeasurement::getCaptureDuration)
                             .def("getDuration", &ReplayMeasurement::getDuration)
                             .def("getIndex", &ReplayMeasurement::getIndex);
  return api;
}

void ReplayMeasurement::start() {
  const auto held = lock();
  tags_.start(replay_->now());
}

void ReplayMeasurement::stop() {
  const auto held = lock();
  tags_.stop();
}

void ReplayMeasurement::clear() {
  const auto held = lock();
  tags_.clear(replay_->now());
}

void ReplayMeasurement::startFor(std::int64_t durationPs, bool clear) {
  const auto held = lock();
  if (clear) tags_.clear(replay_->now());
  tags_.startFor(durationPs, replay_->now());
}

bool ReplayMeasurement::isRunning() {
  const auto held = lock();
  return tags_.running();
}

Value ReplayMeasurement::getData() {
  const auto held = lock();
  return data();
}

std::int64_t ReplayMeasurement::getCaptureDuration() {
  const auto held = lock();
  return tags_.captureDuration();
}

Value ReplayMeasurement::getIndex() { return index(); }

namespace {

// A channel of the replay instrument (±1 … ±8), or CHANNEL_UNUSED where that is allowed.
int checkedChannel(int channel, bool unusedAllowed = false) {
  if (unusedAllowed && channel == CHANNEL_UNUSED) return channel;
  if (channel == 0 || channel < -TagReplay::kChannels || channel > TagReplay::kChannels)
    throw ValueError(fmt::format("Channel {} was not found!!", channel));
  return channel;
}

std::vector<int> replayChannels(const char* cls, std::vector<int> channels) {
  if (channels.empty()) throw ValueError(fmt::format("{}: at least one channel is needed", cls));
  for (int c : channels) checkedChannel(c);
  return detail::checkedChannels(cls, std::move(channels));
}

// A bin width whose n bins span a range the picosecond arithmetic can hold.
std::int64_t spanned(const char* cls, std::int64_t binwidth, std::int64_t n) {
  checkedPositive(cls, "binwidth", binwidth);
  if (n >= 1 && binwidth > std::numeric_limits<std::int64_t>::max() / 4 / n)  // n is checked on its own
    throw ValueError(
        fmt::format("{}: {} bins of {} ps span more time than can be counted", cls, n, binwidth));
  return binwidth;
}

// What one read hands out, within the budget the other simulated classes keep.
std::int64_t costed(const char* cls, std::int64_t rows, std::int64_t columns, const ReadCost& cost,
                    const char* what) {
  detail::checkedReadCost(cls, rows * columns, cost, fmt::format("{} {} of {}", rows, what, columns));
  return columns;
}

template <class Tags>
struct Holder {
  Tags tags;
};

// A replay class over tag measurement T: holds it, attaches it, and reads it with `read`.
template <class T>
class Replay : private Holder<T>, public ReplayMeasurement {
 public:
  template <class... A>
  Replay(std::shared_ptr<TagReplay> replay, const char* name, A&&... args)
      : Holder<T>{T(std::forward<A>(args)...)},
        ReplayMeasurement(std::move(replay), this->Holder<T>::tags, name) {}

 protected:
  T& tags() { return this->Holder<T>::tags; }
};

Value rows(const std::vector<std::int64_t>& flat, std::int64_t width) {
  Value out = Value::array();
  for (std::size_t at = 0; at < flat.size(); at += static_cast<std::size_t>(width))
    out.push_back(integerList(std::span(flat).subspan(at, static_cast<std::size_t>(width))));
  return out;
}

class ReplayCountrate : public Replay<CountrateTags> {
 public:
  ReplayCountrate(std::shared_ptr<TagReplay> r, std::vector<int> channels)
      : Replay(std::move(r), "Countrate", replayChannels("Countrate", std::move(channels))) {}
  Value data() override { return floatList(tags().rates()); }
};

class ReplayCounter : public Replay<CounterTags> {
 public:
  ReplayCounter(std::shared_ptr<TagReplay> r, std::vector<int> channels, std::int64_t binwidth,
                std::int64_t n)
      : Replay(std::move(r), "Counter", replayChannels("Counter", channels), spanned("Counter", binwidth, n),
               costed("Counter", static_cast<std::int64_t>(channels.size()),
                      checkedSize("Counter", "n_values", n), kCounterRead, "channels")),
        binwidth_(binwidth),
        n_(n) {}
  Value data() override {
    Value out = Value::array();
    for (const auto& row : tags().data()) out.push_back(integerList(row));
    return out;
  }
  Value index() override { return detail::steps(n_, binwidth_); }

 private:
  std::int64_t binwidth_, n_;
};

class ReplayTimeDifferences : public Replay<TimeDifferenceTags> {
 public:
  // Histogram (one row, handed out flat), TimeDifferences and Flim.
  ReplayTimeDifferences(std::shared_ptr<TagReplay> r, const char* name, bool flat, int click, int start,
                        int next, int sync, std::int64_t binwidth, std::int64_t n_bins,
                        std::int64_t n_histograms)
      : Replay(std::move(r), name, checkedChannel(click), checkedChannel(start, true),
               checkedChannel(next, true), checkedChannel(sync, true), spanned(name, binwidth, n_bins),
               costed(name, checkedSize(name, "n_histograms", n_histograms),
                      checkedSize(name, "n_bins", n_bins), kCounterRead, "histograms"),
               n_histograms),
        flat_(flat),
        binwidth_(binwidth),
        n_bins_(n_bins) {}
  Value data() override { return flat_ ? integerList(tags().counts()) : rows(tags().counts(), n_bins_); }
  Value index() override { return detail::steps(n_bins_, binwidth_); }

 private:
  bool flat_;
  std::int64_t binwidth_, n_bins_;
};

class ReplayStartStop : public Replay<StartStopTags> {
 public:
  ReplayStartStop(std::shared_ptr<TagReplay> r, int click, int start, std::int64_t binwidth)
      : Replay(std::move(r), "StartStop", checkedChannel(click), checkedChannel(start, true),
               checkedPositive("StartStop", "binwidth", binwidth)) {}
  Value data() override { return tags().data(); }
};

class ReplayCorrelation : public Replay<CorrelationTags> {
 public:
  ReplayCorrelation(std::shared_ptr<TagReplay> r, int channel_1, int channel_2, std::int64_t binwidth,
                    std::int64_t n_bins)
      : Replay(std::move(r), "Correlation", checkedChannel(channel_1), checkedChannel(channel_2, true),
               spanned("Correlation", binwidth, n_bins),
               costed("Correlation", 1, checkedSize("Correlation", "n_bins", n_bins), kCorrelationRead,
                      "list")) {}
  static const Api& classApi() {
    static const Api api =
        Api(ReplayMeasurement::classApi()).def("getDataNormalized", &ReplayCorrelation::getDataNormalized);
    return api;
  }
  const Api& api() const override { return classApi(); }
  Value data() override { return integerList(tags().counts()); }
  Value index() override { return integerList(tags().index()); }
  Value getDataNormalized() {
    const auto held = lock();
    return floatList(tags().normalized());
  }
};

class ReplayCountBetweenMarkers : public Replay<CountBetweenMarkerTags> {
 public:
  ReplayCountBetweenMarkers(std::shared_ptr<TagReplay> r, int click, int begin, int end, std::int64_t n)
      : Replay(std::move(r), "CountBetweenMarkers", checkedChannel(click), checkedChannel(begin),
               checkedChannel(end, true), checkedSize("CountBetweenMarkers", "n_values", n)),
        n_(n) {}
  static const Api& classApi() {
    using C = ReplayCountBetweenMarkers;
    static const Api api =
        Api(ReplayMeasurement::classApi()).def("getBinWidths", &C::getBinWidths).def("ready", &C::ready);
    return api;
  }
  const Api& api() const override { return classApi(); }
  Value data() override { return integerList(tags().counts()); }
  Value index() override { return detail::steps(n_, 1); }
  Value getBinWidths() {
    const auto held = lock();
    return integerList(tags().widths());
  }
  bool ready() {
    const auto held = lock();
    return tags().ready();
  }

 private:
  std::int64_t n_;
};

class ReplayScope : public Replay<ScopeTags> {
 public:
  ReplayScope(std::shared_ptr<TagReplay> r, std::vector<int> channels, int trigger, std::int64_t window_size,
              std::int64_t n_traces, std::int64_t n_max_events)
      : Replay(std::move(r), "Scope", replayChannels("Scope", channels), checkedChannel(trigger),
               checkedPositive("Scope", "window_size", window_size),
               costed("Scope", static_cast<std::int64_t>(channels.size()),
                      checkedSize("Scope", "n_max_events", n_max_events), kScopeRead, "channels")),
        window_size_(window_size),
        n_traces_(n_traces) {}
  static const Api& classApi() {
    static const Api api = Api(ReplayMeasurement::classApi())
                               .def("getWindowSize", &ReplayScope::getWindowSize)
                               .def("ready", &ReplayScope::ready);
    return api;
  }
  const Api& api() const override { return classApi(); }
  Value data() override {
    Value out = Value::array();
    for (const auto& edges : tags().trace()) {
      Value channel = Value::array();
      for (const auto& e : edges) channel.push_back(Event{e.time, e.state}.toJson());
      out.push_back(std::move(channel));
    }
    return out;
  }
  std::int64_t getWindowSize() const { return window_size_; }
  bool ready() {
    const auto held = lock();
    return tags().traces() >= n_traces_;
  }

 private:
  std::int64_t window_size_, n_traces_;
};

}  // namespace

std::unique_ptr<lib::Measurement> makeReplayMeasurement(std::string_view cls, std::shared_ptr<TagReplay> r,
                                                        const std::vector<Value>& args) {
  const auto I = [&](std::size_t i) { return args.at(i).get<std::int64_t>(); };
  const auto C = [&](std::size_t i) { return args.at(i).get<int>(); };
  const auto L = [&](std::size_t i) { return args.at(i).get<std::vector<int>>(); };
  const int U = CHANNEL_UNUSED;
  if (cls == "Countrate") return std::make_unique<ReplayCountrate>(r, L(0));
  if (cls == "Counter") return std::make_unique<ReplayCounter>(r, L(0), I(1), I(2));
  if (cls == "Scope") return std::make_unique<ReplayScope>(r, L(0), C(1), I(2), I(3), I(4));
  if (cls == "CountBetweenMarkers")
    return std::make_unique<ReplayCountBetweenMarkers>(r, C(0), C(1), C(2), I(3));
  if (cls == "Histogram")
    return std::make_unique<ReplayTimeDifferences>(r, "Histogram", true, C(0), C(1), U, U, I(2), I(3), 1);
  if (cls == "TimeDifferences")
    return std::make_unique<ReplayTimeDifferences>(r, "TimeDifferences", false, C(0), C(1), C(2), C(3), I(4),
                                                   I(5), I(6));
  if (cls == "Flim")
    return std::make_unique<ReplayTimeDifferences>(r, "Flim", false, C(0), C(1), C(2), U, I(3), I(4), I(5));
  if (cls == "StartStop") return std::make_unique<ReplayStartStop>(r, C(0), C(1), I(2));
  if (cls == "Correlation") return std::make_unique<ReplayCorrelation>(r, C(0), C(1), I(2), I(3));
  throw ValueError(fmt::format("{} is not computed from replayed tags", cls));
}

}  // namespace qv::mock
