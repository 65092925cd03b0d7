// The tag measurements that histogram time differences.
#include <algorithm>

#include "library/quolvar.hpp"
#include "webapp/mock/tag_measurements.hpp"

namespace qv::mock {

namespace {
// The library's largest bin count, also the cap on StartStop's distinct differences.
constexpr std::size_t kMaxDistinct = 1'000'000;
}  // namespace

// ---- TimeDifferences, Histogram, Flim ----

TimeDifferenceTags::TimeDifferenceTags(int click, int start, int next, int sync, std::int64_t binwidth,
                                       std::int64_t n_bins, std::int64_t n_histograms)
    : click_(click),
      start_(start == lib::CHANNEL_UNUSED ? click : start),
      next_(next),
      sync_(sync),
      binwidth_(binwidth),
      n_bins_(n_bins),
      n_histograms_(n_histograms),
      counts_(static_cast<std::size_t>(n_bins * n_histograms)) {}

void TimeDifferenceTags::process(std::span<const Tag> tags) {
  // The state in locals: the compiler keeps them in registers across the counts' writes.
  bool started = started_;
  std::int64_t lastStart = lastStart_, histogram = histogram_;
  const std::int64_t range = n_bins_ * binwidth_;
  std::int64_t* counts = counts_.data();
  for (const Tag& tag : tags) {
    const int channel = tag.channel;
    if (channel == click_ && started && histogram < n_histograms_) {
      const std::int64_t d = tag.time - lastStart;
      if (d < range) ++counts[histogram * n_bins_ + d / binwidth_];
    }
    if (channel == start_) {
      started = true;
      lastStart = tag.time;
    }
    if (channel == next_) ++histogram;
    if (channel == sync_) histogram = 0;
  }
  started_ = started;
  lastStart_ = lastStart;
  histogram_ = histogram;
}

void TimeDifferenceTags::reset() {
  std::fill(counts_.begin(), counts_.end(), 0);
  started_ = false;
  histogram_ = 0;
}

// ---- StartStop ----

StartStopTags::StartStopTags(int click, int start, std::int64_t binwidth)
    : click_(click), start_(start == lib::CHANNEL_UNUSED ? click : start), binwidth_(binwidth) {}

void StartStopTags::process(std::span<const Tag> tags) {
  for (const Tag& tag : tags) {
    if (tag.channel == click_ && armed_) {
      const std::int64_t bin = (tag.time - armedAt_) / binwidth_ * binwidth_;
      if (counts_.size() < kMaxDistinct || counts_.contains(bin)) ++counts_[bin];
      armed_ = false;
    }
    if (tag.channel == start_) {
      armed_ = true;
      armedAt_ = tag.time;
    }
  }
}

Value StartStopTags::data() const {
  Value out = Value::array();
  for (const auto& [difference, count] : counts_) out.push_back(Value::array({difference, count}));
  return out;
}

void StartStopTags::reset() {
  counts_.clear();
  armed_ = false;
}

// ---- Correlation ----

void CorrelationTags::Recent::push(std::int64_t t) {
  // Compacted once the dropped part outgrows the kept one: memory stays within the window's tags.
  if (head > 4096 && head * 2 > times.size()) {
    times.erase(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(head));
    head = 0;
  }
  times.push_back(t);
}

void CorrelationTags::Recent::dropBefore(std::int64_t t) {
  while (head < times.size() && times[head] < t) ++head;
}

CorrelationTags::CorrelationTags(int channel_1, int channel_2, std::int64_t binwidth, std::int64_t n_bins)
    : channel_1_(channel_1),
      channel_2_(channel_2 == lib::CHANNEL_UNUSED ? channel_1 : channel_2),
      binwidth_(binwidth),
      n_bins_(n_bins),
      half_(n_bins * binwidth / 2),
      high_(n_bins * binwidth - n_bins * binwidth / 2),
      counts_(static_cast<std::size_t>(n_bins)) {}

void CorrelationTags::count(std::int64_t delay) {
  ++counts_[static_cast<std::size_t>((delay + half_) / binwidth_)];
}

void CorrelationTags::process(std::span<const Tag> tags) {
  const bool same = channel_1_ == channel_2_;
  for (const Tag& tag : tags) {
    const std::int64_t t = tag.time;
    if (same) {
      if (tag.channel != channel_1_) continue;
      ++n1_;
      ++n2_;
      // Earlier tags e pair both ways: (e, t) gives t − e, (t, e) gives e − t.
      recent1_.dropBefore(t - std::max(high_ - 1, half_));
      for (std::size_t i = recent1_.head; i < recent1_.times.size(); ++i) {
        const std::int64_t d = t - recent1_.times[i];
        if (d < high_) count(d);
        if (d <= half_) count(-d);
      }
      recent1_.push(t);
    } else if (tag.channel == channel_2_) {
      ++n2_;
      recent1_.dropBefore(t - high_ + 1);  // delays t − t1 below high_
      for (std::size_t i = recent1_.head; i < recent1_.times.size(); ++i) count(t - recent1_.times[i]);
      // A silent channel_1 must not let them pile up: dropped now and then, not for every tag.
      if (recent2_.times.size() - recent2_.head > 1024) recent2_.dropBefore(t - half_);
      recent2_.push(t);
    } else if (tag.channel == channel_1_) {
      ++n1_;
      recent2_.dropBefore(t - half_);  // delays t2 − t from −half_ on
      for (std::size_t i = recent2_.head; i < recent2_.times.size(); ++i) count(recent2_.times[i] - t);
      if (recent1_.times.size() - recent1_.head > 1024) recent1_.dropBefore(t - high_ + 1);
      recent1_.push(t);
    }
  }
}

std::vector<double> CorrelationTags::normalized() const {
  std::vector<double> out(counts_.size(), 0.0);
  const double expected = static_cast<double>(n1_) * static_cast<double>(n2_) *
                          static_cast<double>(binwidth_) / static_cast<double>(captureDuration());
  if (!(expected > 0)) return out;
  for (std::size_t i = 0; i < counts_.size(); ++i) out[i] = static_cast<double>(counts_[i]) / expected;
  return out;
}

std::vector<std::int64_t> CorrelationTags::index() const {
  std::vector<std::int64_t> out(counts_.size());
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::int64_t>(i) * binwidth_ - half_ + binwidth_ / 2;
  return out;
}

void CorrelationTags::reset() {
  std::fill(counts_.begin(), counts_.end(), 0);
  n1_ = n2_ = 0;
  recent1_ = {};
  recent2_ = {};
}

}  // namespace qv::mock
