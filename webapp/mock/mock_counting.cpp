// The simulated measurements that count the simulated channels' tags: Countrate, Counter and
// CountBetweenMarkers. Tag lists only grow and stay sorted, so every read is a binary search.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/number_list.hpp"
#include "webapp/mock/mock_measurements.hpp"
#include "webapp/mock/mock_random.hpp"

namespace qv::mock {
namespace {

// The answer of oldestTagNeeded that means no tag is needed: no tag time can be greater, so it
// holds nothing back from being dropped.
constexpr std::int64_t kForever = std::numeric_limits<std::int64_t>::max();

// now - span, without wrapping below the earliest time.
std::int64_t before(std::int64_t now, std::int64_t binwidth, std::int64_t bins) {
  // The product is formed in 128 bits because binwidth times bins may not fit in 64. With now =
  // 1000, binwidth = 100 and bins = 3 the result is 700; a span that reaches below the smallest
  // 64-bit value gives that smallest value.
  const __int128 t = static_cast<__int128>(now) - static_cast<__int128>(binwidth) * bins;
  constexpr std::int64_t earliest = std::numeric_limits<std::int64_t>::min();
  return t < earliest ? earliest : static_cast<std::int64_t>(t);
}

}  // namespace

using detail::checkedChannels;
using detail::checkedPositive;
using detail::checkedSize;

// ---- Countrate ----

Countrate::Countrate(lib::Instrument& tagger, std::vector<int> channels)
    : MockMeasurement(tagger, "Countrate"), channels_(checkedChannels("Countrate", std::move(channels))) {
  // One FirstTag per channel, at the same index as in channels_; rateOf relies on that pairing.
  first_.resize(channels_.size());
  // Registration is the last step because a constructor that throws runs no destructor: a reader
  // registered earlier would then stay behind as a dangling pointer.
  readTagsOf(channels_, *this);
}

// The channels keep plain pointers to their readers, so this object has to leave their lists
// before first_, which oldestTagNeeded reads, is destroyed.
Countrate::~Countrate() { stopReadingTags(*this); }

const Api& Countrate::classApi() {
  static const Api api = Api(MockMeasurement::classApi());
  return api;
}

void Countrate::start() {
  MockMeasurement::start();
  // Forgets the tags found so far, so that the next read searches from initiationTime_ again.
  std::fill(first_.begin(), first_.end(), FirstTag{});
}

void Countrate::clear() {
  MockMeasurement::clear();
  std::fill(first_.begin(), first_.end(), FirstTag{});
}

std::int64_t Countrate::oldestTagNeeded() const {
  // Once a channel's first tag of the interval is known, counting needs no tag at all.
  const bool searching =
      std::any_of(first_.begin(), first_.end(), [](const FirstTag& f) { return !f.found; });
  // One answer serves all the channels: as long as one of them still lacks its first tag, tags
  // from initiationTime_ on are kept for the others too.
  return running && searching ? initiationTime_ : kForever;
}

// Divides the number of tags since the interval's first one, that one included, by the seconds
// since it. The divisor is at least 1, so 4 tags after 0.5 s give 4.0, and 8 tags after 2 s also
// give 4.0.
double Countrate::rateOf(std::size_t i) {
  MockChannel& record = channel(channels_[i]);
  const std::vector<std::int64_t>& tags = record.getTags();
  // Read after getTags, which may have appended a tag at the current time; a reading taken earlier
  // could be older than that tag.
  const std::int64_t now = mockNowPs();
  FirstTag& first = first_[i];
  if (!first.found) {
    const auto it = std::lower_bound(tags.begin(), tags.end(), initiationTime_);
    // No tag in the interval yet: first stays unset, so the next read searches again.
    if (it == tags.end()) return 0.0;
    // The position counts dropped tags too, so it outlives later drops. With 10 tags ever
    // appended, 7 of them still listed and the match at index 2, five remain from the match on and
    // the position is 10 - 5 = 5.
    first = FirstTag{true, record.tagsEverAppended() - static_cast<std::uint64_t>(tags.end() - it), *it};
  }
  const auto count = static_cast<double>(record.tagsEverAppended() - first.position);
  const double age = static_cast<double>(now - first.time) / static_cast<double>(kPsPerSecond);
  return count / std::max(1.0, age);
}

// Gives one rate per channel in channels_ order, or an empty array while not running.
// CountBetweenMarkers takes element 0 and so depends on its inner Countrate running.
Value Countrate::getData() {
  Value out = Value::array();
  if (!running) return out;
  for (std::size_t i = 0; i < channels_.size(); ++i) out.push_back(rateOf(i));
  return out;
}

// ---- Counter ----

Counter::Counter(lib::Instrument& tagger, std::vector<int> channels, std::int64_t binwidth,
                 std::int64_t n_values)
    : MockMeasurement(tagger, "Counter"),
      channels_(checkedChannels("Counter", std::move(channels))),
      binwidth_(checkedPositive("Counter", "binwidth", binwidth)),
      n_values_(checkedSize("Counter", "n_values", n_values)) {
  // A read fills one value per channel and bin, so 4 channels of 1000 values count as 4000. The
  // check comes before the registration below, so a refusal leaves no reader behind.
  detail::checkedReadCost("Counter", static_cast<std::int64_t>(channels_.size()) * n_values_, kCounterRead,
                          fmt::format("{} channels of {} values", channels_.size(), n_values_));
  readTagsOf(channels_, *this);
}

Counter::~Counter() { stopReadingTags(*this); }

const Api& Counter::classApi() {
  static const Api api = Api(MockMeasurement::classApi())
                             .def("getIndex", &Counter::getIndex)
                             .def("getDuration", &Counter::getDuration)
                             .def("status", &Counter::nothing);
  return api;
}

// One bin more than is shown, because the bin in progress is skipped: with now = 1000, binwidth =
// 100 and 3 values, tags from 600 on are kept.
std::int64_t Counter::oldestTagNeeded() const { return before(mockNowPs(), binwidth_, n_values_ + 1); }

Value Counter::getIndex() const { return detail::steps(n_values_, binwidth_); }

// Recounts a window that ends at the current time on every read, whether or not the measurement is
// running; no counts are carried over between reads.
Value Counter::getData() {
  Value out = Value::array();
  std::vector<std::int64_t> counts(static_cast<std::size_t>(n_values_));
  for (int number : channels_) {
    const std::vector<std::int64_t>& tags = channel(number).getTags();
    const std::int64_t now = mockNowPs();
    // Bin b holds the tags whose age lies in [(b + 1) binwidth, (b + 2) binwidth): the bin in
    // progress is not shown.
    std::fill(counts.begin(), counts.end(), 0);
    const auto first = std::upper_bound(tags.begin(), tags.end(), before(now, binwidth_, n_values_ + 1));
    for (auto it = first; it != tags.end(); ++it) {
      // With now = 1000 and binwidth = 100, a tag at 950 gives -1 and is skipped as in progress,
      // 850 gives bin 0 and 650 gives bin 2.
      const std::int64_t bin = (now - *it) / binwidth_ - 1;
      if (bin >= 0 && bin < n_values_) ++counts[static_cast<std::size_t>(bin)];
    }
    // Bins were numbered by age, newest first; the result runs from oldest to newest.
    std::reverse(counts.begin(), counts.end());
    out.push_back(integerList(counts));
  }
  return out;
}

// ---- CountBetweenMarkers ----

CountBetweenMarkers::CountBetweenMarkers(lib::Instrument& tagger, int click_channel, int begin_channel,
                                         int end_channel, std::int64_t n_values)
    : MockMeasurement(tagger, "CountBetweenMarkers"),
      click_channel_(click_channel),
      begin_channel_(begin_channel),
      end_channel_(end_channel),
      n_values_(checkedSize("CountBetweenMarkers", "n_values", n_values)),
      dataBuffer_(Value::array()),
      countrate_(tagger, {click_channel}) {
  // Registers for the begin channel alone: the click channel's tags are looked after by
  // countrate_, which is a reader in its own right.
  readTagsOf({begin_channel_}, *this);
}

CountBetweenMarkers::~CountBetweenMarkers() { stopReadingTags(*this); }

const Api& CountBetweenMarkers::classApi() {
  using C = CountBetweenMarkers;
  static const Api api = Api(MockMeasurement::classApi())
                             .def("getIndex", &C::getIndex)
                             .def("getBinWidths", &C::getBinWidths)
                             .def("getDuration", &C::getDuration)
                             .def("getDataBlocking", &C::nothing)
                             .def("ready", &C::nothing)
                             .def("status", &C::nothing);
  return api;
}

std::int64_t CountBetweenMarkers::oldestTagNeeded() const { return running ? initiationTime_ : kForever; }

Value CountBetweenMarkers::getIndex() const { return detail::steps(n_values_, 1); }

// Returns a copy padded with zeros to n_values_, while dataBuffer_ holds just the slots reached so
// far: with 5 values and slots 3.0 and 1.5 written, the caller gets 3.0, 1.5, 0, 0, 0.
Value CountBetweenMarkers::buffer() const {
  Value out = Value::array();
  auto& slots = out.get_ref<Value::array_t&>();
  slots.reserve(static_cast<std::size_t>(n_values_));
  slots.insert(slots.end(), dataBuffer_.begin(), dataBuffer_.end());
  slots.resize(static_cast<std::size_t>(n_values_), Value(0));
  return out;
}

// Grows dataBuffer_ with zeros until slot i exists. The reference is good until the buffer grows
// again, since growth may move the elements.
Value& CountBetweenMarkers::slot(std::int64_t i) {
  auto& written = dataBuffer_.get_ref<Value::array_t&>();
  while (static_cast<std::int64_t>(written.size()) <= i) written.emplace_back(0);
  return written[static_cast<std::size_t>(i)];
}

// Each read is one step of the measurement. A begin tag at or after initiationTime_ closes the
// current slot with the inner rate and moves on; without one the slot gets a provisional rate.
Value CountBetweenMarkers::getData() {
  if (!running) {
    debug("Trying to get data when the measurement was not started.");
    return buffer();
  }
  if (dataStep_ >= n_values_) {  // every slot filled before a restart: nothing left to write
    stop();
    return buffer();
  }
  std::string rule;
  for (int i = 0; i < 100; ++i) rule += "+-";
  debug(rule);
  const std::vector<std::int64_t>& markers = channel(begin_channel_).getTags();
  const auto marker = std::lower_bound(markers.begin(), markers.end(), initiationTime_);
  if (verbatim) {
    // The end test comes first because marker is itself the end when no tag matched; all the tags
    // are then printed.
    for (auto it = markers.begin(); it != markers.end() && it <= marker; ++it) {
      debug(fmt::format(" begin channel tag = {}", *it));
      debug(fmt::format(" _initiation_time = {}", initiationTime_));
    }
  }
  Value& current = slot(dataStep_);
  if (marker != markers.end()) {
    debug("**********A tag was detected!**********");
    debug("The inner count rate is running");
    binwidth_vector_.push_back(*marker);
    current = countrate_.getData().at(0);
    ++dataStep_;
    // The next slot must count from its own start, so the inner rate is cleared once its value has
    // been stored.
    countrate_.clear();
    if (dataStep_ + 1 >= n_values_) {
      stop();
    } else {
      // Moves the search start on; otherwise the next read would find the same begin tag and close
      // another slot with it.
      initiationTime_ = mockNowPs();
    }
  } else {
    debug("No begin_channel signal detected, keep on with countrate");
    // dataStep_ stays put, so the next read overwrites this value.
    current = countrate_.getData().at(0);
  }
  return buffer();
}

// Blocks the calling thread for about times × waitMs, so 10 rounds of 200 ms take some 2 s. The
// results are discarded: the reads are made for their effect, since reading is what produces tags
// and fills slots. verbatim stays on afterwards.
void CountBetweenMarkers::simulate(int times, std::int64_t waitMs) {
  verbatim = true;
  start();
  for (int i = 0; i < times; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    getData();
  }
}

}  // namespace qv::mock
