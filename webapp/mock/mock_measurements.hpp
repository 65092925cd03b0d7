#pragma once
// The simulated measurement classes of QuolvarMock. Each takes the simulated instrument first,
// then the library's constructor parameters; each is acquiring from construction. Classes that
// count events read the simulated channels' tags; the others draw random numbers.
//
// Choices where the simulation leaves room:
// - getCaptureDuration: picoseconds since the interval start (construction, start, clear), frozen
//   at the moment of stop while stopped.
// - CountBetweenMarkers, restarted once every slot is filled: it stops again at its next read and
//   leaves the buffer as it is; no slot beyond the last is ever written.
// - Correlation draws its counts from the normal distribution clipped at 0: counts are never
//   negative, so the error-bar read-out never takes the root of a negative number.
// Constructors check their sizes (n_values, n_bins >= 1 and at most kMaxBins, binwidth and
// window_size > 0, n_max_events >= 1) and the cost of one read, and refuse others with a
// ValueError.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/api.hpp"
#include "library/quolvar.hpp"
#include "webapp/mock/mock_channel.hpp"

namespace qv::mock {

inline constexpr std::int64_t kMaxBins = 1'000'000;
inline constexpr std::size_t kMaxChannels = 10'000;

// What one read may cost. Every client is served by one loop, so a measurement whose one read
// (its data, the entry's read-out and the reply's text) would hold it for more than about
// 100 ms is refused at construction. Processor time per element of a read, measured in a Release
// build on an 8-core x86-64 virtual machine under load (bench/mock_read_cost, the worse of two
// runs), taken three times over for a slower two-core machine. Reads not listed stay within the
// budget at kMaxBins: Histogram 24 ns per bin, CountBetweenMarkers 14 ns per value, getIndex
// 14 ns per value.
inline constexpr double kReadBudgetMs = 100;
struct ReadCost {
  const char* what;     // what one element is: "values", "events", "bins"
  double nsPerElement;  // measured, times the margin
};
inline constexpr double kReadCostMargin = 3;
inline constexpr ReadCost kCounterRead{"values", 120 * kReadCostMargin};
inline constexpr ReadCost kScopeRead{"events", 470 * kReadCostMargin};  // four numbers of a step trace each
// The normalised read-out with its error bars, the costlier of the two.
inline constexpr ReadCost kCorrelationRead{"bins", 820 * kReadCostMargin};

// The simulated class of that name, or nullptr.
const lib::MeasurementConstructor* findMockMeasurementClass(std::string_view name);

namespace detail {
// Constructor checks: ValueError naming the class and the parameter.
std::int64_t checkedSize(std::string_view cls, std::string_view param, std::int64_t value);
std::int64_t checkedPositive(std::string_view cls, std::string_view param, std::int64_t value);
std::vector<int> checkedChannels(std::string_view cls, std::vector<int> channels);
// The most elements one read may hand out at that cost.
std::int64_t maxElementsPerRead(const ReadCost& cost);
// ValueError when one read of `elements` (made of `shape`, e.g. "10 channels of 1000000 values")
// would cost more than the budget.
void checkedReadCost(std::string_view cls, std::int64_t elements, const ReadCost& cost,
                     std::string_view shape);
// 0, step, 2 step, … (n values): made at no cost, written out by the reply that carries it.
Value steps(std::int64_t n, std::int64_t step);
}  // namespace detail

// What Scope reports: a level change at `time` picoseconds into the window.
struct Event {
  std::int64_t time;
  int state;  // 1 or 2
  Value toJson() const;
};

class MockMeasurement : public lib::Measurement {
 public:
  MockMeasurement(lib::Instrument& tagger, std::string name);
  static const Api& classApi();
  const Api& api() const override { return classApi(); }
  std::string repr() const override { return name + "MockClass"; }

  void start() override;
  void stop() override;
  void clear() override;
  bool isRunning() override { return running; }
  // While stopped an empty list, else 1000 fresh standard normal draws.
  Value getData() override;
  // Accepted and ignored.
  void startFor(std::int64_t durationPs, bool clear) override {}
  std::int64_t getCaptureDuration();
  // Seconds since the interval start while running, else 0.
  double getDuration();
  // For the operations the simulation accepts and answers with nothing.
  Value nothing() { return nullptr; }

  lib::Instrument& tagger;
  bool running = true;
  bool verbatim = false;
  std::string name = "Measurement";

 protected:
  // A debug line on standard output, written only when verbatim.
  void debug(std::string_view message) const;
  MockChannel& channel(int number);
  // Registers with the channels it reads so their old tags are kept while it needs them.
  void readTagsOf(const std::vector<int>& channels, const TagReader& reader);
  void stopReadingTags(const TagReader& reader);

  std::int64_t initiationTime_;  // picoseconds, mockNowPs

 private:
  std::int64_t stoppedAt_ = 0;
  std::vector<MockChannel*> readChannels_;
};

class Countrate : public MockMeasurement, private TagReader {
 public:
  Countrate(lib::Instrument& tagger, std::vector<int> channels);
  ~Countrate() override;
  static const Api& classApi();
  const Api& api() const override { return classApi(); }
  std::string className() const override { return "Countrate"; }

  void start() override;
  void clear() override;
  // Tags per second per channel since the interval start; an empty list while stopped.
  Value getData() override;

 private:
  struct FirstTag {
    bool found = false;
    std::uint64_t position = 0;  // counted over all tags ever appended
    std::int64_t time = 0;
  };
  std::int64_t oldestTagNeeded() const override;
  double rateOf(std::size_t i);

  std::vector<int> channels_;
  std::vector<FirstTag> first_;
};

class Counter : public MockMeasurement, private TagReader {
 public:
  Counter(lib::Instrument& tagger, std::vector<int> channels, std::int64_t binwidth, std::int64_t n_values);
  ~Counter() override;
  static const Api& classApi();
  const Api& api() const override { return classApi(); }
  std::string className() const override { return "Counter"; }

  // Per channel, the tag counts of the last n_values whole bin widths, newest last.
  Value getData() override;
  Value getIndex() const;

 private:
  std::int64_t oldestTagNeeded() const override;

  std::vector<int> channels_;
  std::int64_t binwidth_;
  std::int64_t n_values_;
};

class CountBetweenMarkers : public MockMeasurement, private TagReader {
 public:
  CountBetweenMarkers(lib::Instrument& tagger, int click_channel, int begin_channel, int end_channel,
                      std::int64_t n_values);
  ~CountBetweenMarkers() override;
  static const Api& classApi();
  const Api& api() const override { return classApi(); }
  std::string className() const override { return "CountBetweenMarkers"; }

  // One count rate per interval between two markers; the current slot shows the live rate.
  Value getData() override;
  Value getIndex() const;
  const std::vector<std::int64_t>& getBinWidths() const { return binwidth_vector_; }
  // Reads every half second, `times` times, printing debug lines: it holds its thread throughout.
  void simulate(int times = 100, std::int64_t waitMs = 500);

 private:
  std::int64_t oldestTagNeeded() const override;
  // The n_values slots: those written so far, then zeros.
  Value buffer() const;
  // Slot i, written from now on.
  Value& slot(std::int64_t i);

  int click_channel_;
  int begin_channel_;
  int end_channel_;
  std::int64_t n_values_;
  std::int64_t dataStep_ = 0;
  Value dataBuffer_;  // the slots written so far: a million zeros are made only by a read
  Countrate countrate_;
  std::vector<std::int64_t> binwidth_vector_;
};

class Scope : public MockMeasurement {
 public:
  Scope(lib::Instrument& tagger, std::vector<int> channels, int trigger, std::int64_t window_size,
        std::int64_t n_traces, std::int64_t n_max_events);
  static const Api& classApi();
  const Api& api() const override { return classApi(); }
  std::string className() const override { return "Scope"; }

  // Per channel, random level changes within the window (Event records), also while stopped.
  Value getData() override;
  std::int64_t getWindowSize() const { return window_size_; }
  bool ready();

 private:
  std::vector<int> channels_;
  int trigger_;
  std::int64_t window_size_;
  std::int64_t n_traces_;
  std::int64_t n_max_events_;
};

class TimeDifferences : public MockMeasurement {
 public:
  TimeDifferences(lib::Instrument& tagger, int click_channel, int start_channel, int next_channel,
                  int sync_channel, std::int64_t binwidth, std::int64_t n_bins, std::int64_t n_histograms);
  static const Api& classApi();
  const Api& api() const override { return classApi(); }
  std::string className() const override { return "TimeDifferences"; }
  Value getIndex() const;

 private:
  int click_channel_, start_channel_, next_channel_, sync_channel_;
  std::int64_t binwidth_, n_bins_, n_histograms_;
};

class Histogram : public MockMeasurement {
 public:
  Histogram(lib::Instrument& tagger, int click_channel, int start_channel, std::int64_t binwidth,
            std::int64_t n_bins);
  static const Api& classApi();
  const Api& api() const override { return classApi(); }
  std::string className() const override { return "Histogram"; }

  // Every bin grows by a fresh |normal| draw; the bins only grow (clear does not reset them).
  Value getData() override;
  Value getIndex() const;

 private:
  int click_channel_, start_channel_;
  std::int64_t binwidth_, n_bins_;
  std::vector<double> data_;  // empty until the first read
};

class Correlation : public MockMeasurement {
 public:
  Correlation(lib::Instrument& tagger, int channel_1, int channel_2, std::int64_t binwidth,
              std::int64_t n_bins);
  static const Api& classApi();
  const Api& api() const override { return classApi(); }
  std::string className() const override { return "Correlation"; }

  Value getData() override;
  Value getIndex() const;
  // Fresh whole numbers 1 … 9, one per bin.
  Value getDataNormalized();

 private:
  int channel_1_, channel_2_;
  std::int64_t binwidth_, n_bins_;
};

class Flim : public MockMeasurement {
 public:
  Flim(lib::Instrument& tagger, int click_channel, int start_channel, int next_channel, std::int64_t binwidth,
       std::int64_t n_bins, std::int64_t n_histograms);
  static const Api& classApi();
  const Api& api() const override { return classApi(); }
  std::string className() const override { return "Flim"; }
  Value getIndex() const;

 private:
  int click_channel_, start_channel_, next_channel_;
  std::int64_t binwidth_, n_bins_, n_histograms_;
};

class StartStop : public MockMeasurement {
 public:
  StartStop(lib::Instrument& tagger, int click_channel, int start_channel, std::int64_t binwidth);
  static const Api& classApi();
  const Api& api() const override { return classApi(); }
  std::string className() const override { return "StartStop"; }

 private:
  int click_channel_, start_channel_;
  std::int64_t binwidth_;
};

}  // namespace qv::mock
