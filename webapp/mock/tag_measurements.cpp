// The tag measurements' common part and the counting classes.
#include "webapp/mock/tag_measurements.hpp"

#include <algorithm>
#include <limits>

namespace qv::mock {

ChannelSlots::ChannelSlots(const std::vector<int>& channels) {
  std::fill(std::begin(slot_), std::end(slot_), std::int16_t{-1});
  for (std::size_t i = channels.size(); i-- > 0;) {
    const unsigned at = static_cast<unsigned>(channels[i] - kLowest);
    if (at < kCount) slot_[at] = static_cast<std::int16_t>(i);
  }
}

void TagMeasurement::feed(std::span<const Tag> tags, std::int64_t now) {
  if (running_ && limit_ >= 0 && now - now_ >= limit_ - captured_) {
    const std::int64_t end = now_ + (limit_ - captured_);
    const auto last =
        std::partition_point(tags.begin(), tags.end(), [end](const Tag& t) { return t.time < end; });
    process(tags.first(static_cast<std::size_t>(last - tags.begin())));
    captured_ = limit_;
    stop();
  } else if (running_) {
    process(tags);
    captured_ += now - now_;
  }
  now_ = now;
  advanced();
}

void TagMeasurement::startFor(std::int64_t duration, std::int64_t now) {
  start(now);
  const std::int64_t most = std::numeric_limits<std::int64_t>::max() - captured_;
  limit_ = captured_ + std::clamp<std::int64_t>(duration, 0, most);
}

void TagMeasurement::clear(std::int64_t now) {
  now_ = now;
  captured_ = 0;
  reset();
}

void TagMeasurement::start(std::int64_t now) {
  if (!running_) now_ = now;  // the time stopped is not captured
  running_ = true;
}

// ---- Countrate ----

CountrateTags::CountrateTags(std::vector<int> channels)
    : channels_(std::move(channels)), slots_(channels_), counts_(channels_.size()) {}

void CountrateTags::process(std::span<const Tag> tags) {
  // A channel named twice is counted in its first place and reported in both.
  for (const Tag& tag : tags) {
    const int at = slots_[tag.channel];
    if (at >= 0) ++counts_[static_cast<std::size_t>(at)];
  }
}

std::vector<double> CountrateTags::rates() const {
  std::vector<double> out(counts_.size(), 0.0);
  const double seconds = static_cast<double>(captureDuration()) * 1e-12;
  if (seconds <= 0) return out;
  for (std::size_t i = 0; i < counts_.size(); ++i) out[i] = static_cast<double>(count(i)) / seconds;
  return out;
}

void CountrateTags::reset() { std::fill(counts_.begin(), counts_.end(), 0); }

// ---- Counter ----

CounterTags::CounterTags(std::vector<int> channels, std::int64_t binwidth, std::int64_t n_values)
    : channels_(channels),
      slots_(channels),
      channelCount_(channels.size()),
      binwidth_(binwidth),
      n_values_(n_values),
      ring_(channels.size() * static_cast<std::size_t>(n_values + 1)) {}

std::int64_t& CounterTags::slot(std::size_t channel, std::int64_t bin) {
  const auto width = static_cast<std::size_t>(n_values_ + 1);
  return ring_[channel * width + static_cast<std::size_t>(bin % (n_values_ + 1))];
}

void CounterTags::rollTo(std::int64_t bin) {
  if (bin <= current_) return;
  // Bins that come into view start empty; past n_values + 1 of them every slot is new.
  const std::int64_t fresh = std::min(bin - current_, n_values_ + 1);
  for (std::size_t c = 0; c < channelCount_; ++c)
    for (std::int64_t b = bin - fresh + 1; b <= bin; ++b) slot(c, b) = 0;
  current_ = bin;
}

void CounterTags::process(std::span<const Tag> tags) {
  for (const Tag& tag : tags) {
    const int at = slots_[tag.channel];
    if (at < 0 || tag.time < origin_) continue;
    const std::int64_t bin = (tag.time - origin_) / binwidth_;
    if (bin < current_ - n_values_) continue;  // out of view already
    rollTo(bin);
    ++slot(static_cast<std::size_t>(at), bin);
  }
}

void CounterTags::advanced() {
  if (now() >= origin_) rollTo((now() - origin_) / binwidth_);
}

std::vector<std::vector<std::int64_t>> CounterTags::data() const {
  std::vector<std::vector<std::int64_t>> out(channelCount_, std::vector<std::int64_t>(n_values_, 0));
  const auto width = static_cast<std::size_t>(n_values_ + 1);
  for (std::size_t c = 0; c < channelCount_; ++c) {
    const std::size_t row = slots_.rowOf(channels_, c);
    for (std::int64_t i = 0; i < n_values_; ++i) {
      const std::int64_t bin = current_ - n_values_ + i;  // the bin in progress is current_
      if (bin >= 0)
        out[c][static_cast<std::size_t>(i)] =
            ring_[row * width + static_cast<std::size_t>(bin % (n_values_ + 1))];
    }
  }
  return out;
}

void CounterTags::reset() {
  std::fill(ring_.begin(), ring_.end(), 0);
  origin_ = now();
  current_ = 0;
}

// ---- CountBetweenMarkers ----

CountBetweenMarkerTags::CountBetweenMarkerTags(int click, int begin, int end, std::int64_t n_values)
    : click_(click),
      begin_(begin),
      end_(end),
      n_values_(n_values),
      counts_(static_cast<std::size_t>(n_values)),
      widths_(static_cast<std::size_t>(n_values)) {}

void CountBetweenMarkerTags::close(std::int64_t t) {
  if (!open_) return;
  widths_[static_cast<std::size_t>(closed_)] = t - openedAt_;
  ++closed_;
  open_ = false;
}

void CountBetweenMarkerTags::process(std::span<const Tag> tags) {
  for (const Tag& tag : tags) {
    if (ready()) return;
    if (tag.channel == click_ && open_) ++counts_[static_cast<std::size_t>(closed_)];
    if (tag.channel == begin_) {
      close(tag.time);
      if (ready()) return;
      open_ = true;
      openedAt_ = tag.time;
    } else if (tag.channel == end_) {
      close(tag.time);
    }
  }
}

void CountBetweenMarkerTags::reset() {
  std::fill(counts_.begin(), counts_.end(), 0);
  std::fill(widths_.begin(), widths_.end(), 0);
  closed_ = 0;
  open_ = false;
}

// ---- Scope ----

ScopeTags::ScopeTags(std::vector<int> channels, int trigger, std::int64_t window_size,
                     std::int64_t n_max_events)
    : channels_(channels),
      slots_(channels),
      channelCount_(channels.size()),
      trigger_(trigger),
      window_size_(window_size),
      n_max_events_(n_max_events),
      current_(channels.size()),
      complete_(channels.size()) {}

void ScopeTags::endWindowBefore(std::int64_t t) {
  if (!open_ || t - openedAt_ < window_size_) return;
  complete_.swap(current_);
  for (auto& edges : current_) edges.clear();
  ++traces_;
  open_ = false;
}

void ScopeTags::process(std::span<const Tag> tags) {
  for (const Tag& tag : tags) {
    endWindowBefore(tag.time);
    if (!open_ && tag.channel == trigger_) {
      open_ = true;
      openedAt_ = tag.time;
    }
    const int at = slots_[tag.channel];
    if (!open_ || at < 0) continue;
    auto& edges = current_[static_cast<std::size_t>(at)];
    if (static_cast<std::int64_t>(edges.size()) < n_max_events_)
      edges.push_back({tag.time - openedAt_, tag.channel > 0 ? 1 : 2});
  }
}

void ScopeTags::advanced() { endWindowBefore(now()); }

std::vector<std::vector<ScopeTags::Edge>> ScopeTags::trace() const {
  std::vector<std::vector<Edge>> out;
  out.reserve(channels_.size());
  for (std::size_t i = 0; i < channels_.size(); ++i) out.push_back(complete_[slots_.rowOf(channels_, i)]);
  return out;
}

void ScopeTags::reset() {
  for (auto& edges : current_) edges.clear();
  for (auto& edges : complete_) edges.clear();
  open_ = false;
  traces_ = 0;
}

}  // namespace qv::mock
