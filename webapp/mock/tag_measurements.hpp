#pragma once
// Measurements computed exactly from a stream of time tags, as a time tagger computes them.
// The stream comes in blocks of tags in time order (ties keep their order in the stream); each
// block ends at a virtual time `now` that is at least its last tag's time. Everything is in
// picoseconds of that virtual time. The classes hold no locks: their owner serialises calls.
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "core/api.hpp"

namespace qv::mock {

struct Tag {
  std::int64_t time;  // picoseconds
  int channel;
};

// Which of a measurement's channels a channel number is: a table over the small numbers that
// instruments use, so the per-tag test is one load.
class ChannelSlots {
 public:
  static constexpr int kLowest = -64;
  static constexpr int kCount = 128;
  explicit ChannelSlots(const std::vector<int>& channels);
  // The position of the first occurrence in the list given, or -1.
  int operator[](int channel) const {
    const unsigned at = static_cast<unsigned>(channel - kLowest);
    return at < kCount ? slot_[at] : -1;
  }
  // Where the i-th channel of that list is counted: a repeated channel where it first came.
  std::size_t rowOf(const std::vector<int>& channels, std::size_t i) const {
    const int at = (*this)[channels[i]];
    return at < 0 ? i : static_cast<std::size_t>(at);
  }

 private:
  std::int16_t slot_[kCount];
};

class TagMeasurement {
 public:
  virtual ~TagMeasurement() = default;
  // Tags of one block and the virtual time the block ends at. Ignored while stopped.
  void feed(std::span<const Tag> tags, std::int64_t now);
  // Starts over at virtual time `now`: data, counts and capture duration back to nothing.
  void clear(std::int64_t now);
  void start(std::int64_t now);
  // Starts, and stops again once `duration` more is captured (tags from then on not counted).
  void startFor(std::int64_t duration, std::int64_t now);
  void stop() {
    running_ = false;
    limit_ = -1;
  }
  bool running() const { return running_; }
  // Picoseconds of virtual time spent acquiring since the last clear.
  std::int64_t captureDuration() const { return captured_; }
  std::int64_t now() const { return now_; }

 protected:
  virtual void process(std::span<const Tag> tags) = 0;
  // Virtual time moved on to now() without tags (a trace or a bin may end).
  virtual void advanced() {}
  virtual void reset() = 0;

 private:
  bool running_ = true;
  std::int64_t now_ = 0;
  std::int64_t captured_ = 0;
  std::int64_t limit_ = -1;  // capture duration at which to stop; −1: none
};

// Tags per second per channel over the capture duration.
class CountrateTags : public TagMeasurement {
 public:
  explicit CountrateTags(std::vector<int> channels);
  std::vector<double> rates() const;
  // Tags of the i-th channel given.
  std::int64_t count(std::size_t i) const { return counts_[slots_.rowOf(channels_, i)]; }

 protected:
  void process(std::span<const Tag> tags) override;
  void reset() override;

 private:
  std::vector<int> channels_;
  ChannelSlots slots_;
  std::vector<std::int64_t> counts_;
};

// Tags per channel in consecutive bins of `binwidth` from the last clear; the last n_values
// complete bins, newest last (bins before the clear count 0; the bin in progress is not shown).
class CounterTags : public TagMeasurement {
 public:
  CounterTags(std::vector<int> channels, std::int64_t binwidth, std::int64_t n_values);
  std::vector<std::vector<std::int64_t>> data() const;

 protected:
  void process(std::span<const Tag> tags) override;
  void advanced() override;
  void reset() override;

 private:
  void rollTo(std::int64_t bin);
  std::int64_t& slot(std::size_t channel, std::int64_t bin);

  std::vector<int> channels_;
  ChannelSlots slots_;
  std::size_t channelCount_;
  std::int64_t binwidth_, n_values_;
  std::int64_t origin_ = 0;         // virtual time of bin 0
  std::int64_t current_ = 0;        // the bin in progress
  std::vector<std::int64_t> ring_;  // per channel n_values + 1 bins
};

// Time from the latest start to each click, binned; a next tag moves on to the next histogram,
// a sync tag back to the first. Without a start channel each click starts the next difference.
// Clicks while the histogram index is past the last are not counted.
class TimeDifferenceTags : public TagMeasurement {
 public:
  TimeDifferenceTags(int click, int start, int next, int sync, std::int64_t binwidth, std::int64_t n_bins,
                     std::int64_t n_histograms);
  // n_histograms rows of n_bins counts.
  const std::vector<std::int64_t>& counts() const { return counts_; }
  std::int64_t bins() const { return n_bins_; }

 protected:
  void process(std::span<const Tag> tags) override;
  void reset() override;

 private:
  int click_, start_, next_, sync_;
  std::int64_t binwidth_, n_bins_, n_histograms_;
  bool started_ = false;
  std::int64_t lastStart_ = 0;
  std::int64_t histogram_ = 0;
  std::vector<std::int64_t> counts_;
};

// Each start arms; the first click after it gives one time difference and disarms. Without a
// start channel each click closes the previous one's difference and arms again. The result:
// (difference rounded down to the bin width, count) for every difference seen, shortest first.
class StartStopTags : public TagMeasurement {
 public:
  StartStopTags(int click, int start, std::int64_t binwidth);
  Value data() const;
  const std::map<std::int64_t, std::int64_t>& counts() const { return counts_; }

 protected:
  void process(std::span<const Tag> tags) override;
  void reset() override;

 private:
  int click_, start_;
  std::int64_t binwidth_;
  bool armed_ = false;
  std::int64_t armedAt_ = 0;
  std::map<std::int64_t, std::int64_t> counts_;  // at most kMaxBins distinct differences
};

// Counts of the delays t2 − t1 over every pair of distinct tags, the first on channel_1, the
// second on channel_2. Bin i holds the delays d with i·bw − h ≤ d < (i+1)·bw − h, where
// h = n_bins·bw / 2 (rounded down), so zero lies in the middle bin.
class CorrelationTags : public TagMeasurement {
 public:
  CorrelationTags(int channel_1, int channel_2, std::int64_t binwidth, std::int64_t n_bins);
  const std::vector<std::int64_t>& counts() const { return counts_; }
  // g(2): counts over what uncorrelated tags at the measured rates would give,
  // counts · T / (n1 · n2 · bw); zeros until both channels have tags.
  std::vector<double> normalized() const;
  // Bin centres (rounded down).
  std::vector<std::int64_t> index() const;

 protected:
  void process(std::span<const Tag> tags) override;
  void reset() override;

 private:
  void count(std::int64_t delay);
  struct Recent {  // tags still within reach of a later tag, oldest first
    std::vector<std::int64_t> times;
    std::size_t head = 0;
    void push(std::int64_t t);
    void dropBefore(std::int64_t t);
  };

  int channel_1_, channel_2_;
  std::int64_t binwidth_, n_bins_, half_, high_;  // delays in [−half_, high_)
  std::vector<std::int64_t> counts_;
  std::int64_t n1_ = 0, n2_ = 0;
  Recent recent1_, recent2_;
};

// Clicks counted between markers: each begin tag opens the next interval (closing the open one);
// an end tag closes the open one. After n_values closed intervals it counts nothing more.
class CountBetweenMarkerTags : public TagMeasurement {
 public:
  CountBetweenMarkerTags(int click, int begin, int end, std::int64_t n_values);
  const std::vector<std::int64_t>& counts() const { return counts_; }
  // Length of each closed interval; 0 for those not closed yet.
  const std::vector<std::int64_t>& widths() const { return widths_; }
  bool ready() const { return closed_ >= n_values_; }

 protected:
  void process(std::span<const Tag> tags) override;
  void reset() override;

 private:
  void close(std::int64_t t);

  int click_, begin_, end_;
  std::int64_t n_values_;
  std::int64_t closed_ = 0;  // intervals closed so far
  bool open_ = false;
  std::int64_t openedAt_ = 0;
  std::vector<std::int64_t> counts_, widths_;
};

// A trigger tag opens a window of window_size; the tags of the channels inside it become level
// changes (a positive channel number rises to state 1, a negative one falls to state 2), at most
// n_max_events per channel. A window ends once the virtual time passes it; the next trigger
// after that opens the next one. The data is the last complete trace.
class ScopeTags : public TagMeasurement {
 public:
  struct Edge {
    std::int64_t time;  // from the trigger
    int state;
  };
  ScopeTags(std::vector<int> channels, int trigger, std::int64_t window_size, std::int64_t n_max_events);
  // Per channel given, its level changes in the last complete trace.
  std::vector<std::vector<Edge>> trace() const;
  std::int64_t traces() const { return traces_; }

 protected:
  void process(std::span<const Tag> tags) override;
  void advanced() override;
  void reset() override;

 private:
  void endWindowBefore(std::int64_t t);

  std::vector<int> channels_;
  ChannelSlots slots_;
  std::size_t channelCount_;
  int trigger_;
  std::int64_t window_size_, n_max_events_;
  bool open_ = false;
  std::int64_t openedAt_ = 0;
  std::int64_t traces_ = 0;
  std::vector<std::vector<Edge>> current_, complete_;
};

}  // namespace qv::mock
