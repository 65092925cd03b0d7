// Each tag measurement against a brute-force count over the same small tag list, fed in blocks
// of several sizes; window edges sit exactly on the tags of the hand-made cases, and a seeded
// random list per class catches what the hand-made ones miss.
#include "webapp/mock/tag_measurements.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "library/quolvar.hpp"

namespace qv::mock {
namespace {

using Tags = std::vector<Tag>;
using Counts = std::vector<std::int64_t>;
constexpr int U = lib::CHANNEL_UNUSED;

// Feeds the tags in blocks of `block`, each ending at its last tag, the last one at `now`.
void feedInBlocks(TagMeasurement& m, const Tags& tags, std::int64_t now, std::size_t block) {
  for (std::size_t from = 0; from < tags.size(); from += block) {
    const std::size_t to = std::min(tags.size(), from + block);
    m.feed(std::span(tags).subspan(from, to - from), to == tags.size() ? now : tags[to - 1].time);
  }
  if (tags.empty()) m.feed({}, now);
}

Tags randomTags(unsigned seed, std::size_t n, std::vector<int> channels, std::int64_t maxGap) {
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<std::size_t> pick(0, channels.size() - 1);
  std::uniform_int_distribution<std::int64_t> gap(0, maxGap);  // 0: ties happen
  Tags tags;
  std::int64_t t = 0;
  for (std::size_t i = 0; i < n; ++i) tags.push_back({t += gap(random), channels[pick(random)]});
  return tags;
}

const std::size_t kBlocks[] = {1, 3, 1000};

// ---- Countrate and Counter ----

struct CounterCase {
  const char* name;
  Tags tags;
  std::vector<int> channels;
  std::int64_t binwidth, n_values, now;
  std::vector<Counts> expected;  // empty: the brute force alone
};

std::vector<Counts> bruteCounter(const CounterCase& c) {
  std::vector<Counts> out;
  const std::int64_t complete = c.now / c.binwidth;
  for (int channel : c.channels) {
    Counts row;
    for (std::int64_t bin = complete - c.n_values; bin < complete; ++bin)
      row.push_back(std::count_if(c.tags.begin(), c.tags.end(), [&](const Tag& t) {
        return t.channel == channel && bin >= 0 && t.time / c.binwidth == bin;
      }));
    out.push_back(row);
  }
  return out;
}

TEST(TagMeasurements, CountrateAndCounterMatchABruteForceCount) {
  const std::vector<CounterCase> cases = {
      // Edges: 0, 9 in bin 0; 10 starts bin 1; 29 is the last of bin 2; 30 is the bin in progress.
      {"bin edges", {{0, 1}, {9, 1}, {10, 1}, {29, 2}, {30, 1}}, {1, 2}, 10, 3, 35, {{2, 1, 0}, {0, 0, 1}}},
      {"more values than bins so far", {{5, 1}, {15, 1}}, {1}, 10, 4, 20, {{0, 0, 1, 1}}},
      {"a long silence rolls every bin out",
       {{1, 1}, {2, 1}, {1000, 2}},
       {1, 2},
       10,
       2,
       1025,
       {{0, 0}, {1, 0}}},
      {"a channel named twice", {{3, 4}, {4, 4}, {12, 5}}, {4, 5, 4}, 10, 1, 20, {{0}, {1}, {0}}},
      {"random", randomTags(1, 400, {1, 2, 3}, 7), {1, 3}, 16, 9, 2000, {}},
  };
  for (const CounterCase& c : cases) {
    const std::vector<Counts> brute = bruteCounter(c);
    if (!c.expected.empty()) {
      ASSERT_EQ(brute, c.expected) << c.name;
    }
    for (std::size_t block : kBlocks) {
      CounterTags counter(c.channels, c.binwidth, c.n_values);
      CountrateTags countrate(c.channels);
      feedInBlocks(counter, c.tags, c.now, block);
      feedInBlocks(countrate, c.tags, c.now, block);
      EXPECT_EQ(counter.data(), brute) << c.name << ", blocks of " << block;
      for (std::size_t i = 0; i < c.channels.size(); ++i) {
        const auto n = std::count_if(c.tags.begin(), c.tags.end(),
                                     [&](const Tag& t) { return t.channel == c.channels[i]; });
        EXPECT_DOUBLE_EQ(countrate.rates()[i], static_cast<double>(n) / (static_cast<double>(c.now) * 1e-12))
            << c.name << ", channel " << c.channels[i];
      }
    }
  }
}

TEST(TagMeasurements, StoppedTimeIsNeitherCountedNorCapturedAndClearStartsOver) {
  CountrateTags countrate({1});
  countrate.feed(std::vector<Tag>{{10, 1}, {20, 1}}, 100);
  countrate.stop();
  countrate.feed(std::vector<Tag>{{150, 1}}, 200);
  countrate.start(200);
  countrate.feed(std::vector<Tag>{{250, 1}}, 300);
  EXPECT_EQ(countrate.count(0), 3);
  EXPECT_EQ(countrate.captureDuration(), 200);
  countrate.clear(300);
  countrate.feed(std::vector<Tag>{{350, 1}}, 400);
  EXPECT_EQ(countrate.count(0), 1);
  EXPECT_EQ(countrate.captureDuration(), 100);
}

// ---- TimeDifferences (Histogram, Flim) ----

struct DifferenceCase {
  const char* name;
  Tags tags;
  int click, start, next, sync;
  std::int64_t binwidth, n_bins, n_histograms;
  Counts expected;
};

Counts bruteDifferences(const DifferenceCase& c) {
  Counts out(static_cast<std::size_t>(c.n_bins * c.n_histograms));
  const int start = c.start == U ? c.click : c.start;
  for (std::size_t i = 0; i < c.tags.size(); ++i) {
    if (c.tags[i].channel != c.click) continue;
    std::int64_t histogram = 0;
    std::optional<std::size_t> lastStart;
    for (std::size_t j = 0; j < i; ++j) {
      if (c.tags[j].channel == start) lastStart = j;
      if (c.tags[j].channel == c.next) ++histogram;
      if (c.tags[j].channel == c.sync) histogram = 0;
    }
    if (!lastStart || histogram >= c.n_histograms) continue;
    const std::int64_t bin = (c.tags[i].time - c.tags[*lastStart].time) / c.binwidth;
    if (bin < c.n_bins) ++out[static_cast<std::size_t>(histogram * c.n_bins + bin)];
  }
  return out;
}

TEST(TagMeasurements, TimeDifferencesMatchABruteForceCount) {
  const std::vector<DifferenceCase> cases = {
      // Start 2 at 100: clicks at 100 (same time, after it: bin 0), 139 (bin 3), 140 (just out).
      {"window edges", {{99, 1}, {100, 2}, {100, 1}, {139, 1}, {140, 1}}, 1, 2, U, U, 10, 4, 1, {1, 0, 0, 1}},
      {"a click before any start", {{5, 1}, {7, 2}, {8, 1}}, 1, 2, U, U, 1, 2, 1, {0, 1}},
      {"only the latest start", {{0, 2}, {10, 2}, {12, 1}}, 1, 2, U, U, 5, 4, 1, {1, 0, 0, 0}},
      {"without a start channel", {{0, 1}, {3, 1}, {10, 1}}, 1, U, U, U, 5, 2, 1, {1, 1}},
      {"next and sync pick the histogram",
       {{0, 2}, {1, 1}, {2, 3}, {3, 1}, {4, 3}, {5, 1}, {6, 4}, {7, 1}},
       1,
       2,
       3,
       4,
       1,
       8,
       2,
       {0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0}},
      {"random", randomTags(2, 500, {1, 2, 3, 4}, 9), 1, 2, 3, 4, 4, 10, 3, {}},
  };
  for (const DifferenceCase& c : cases) {
    const Counts brute = bruteDifferences(c);
    if (!c.expected.empty()) {
      ASSERT_EQ(brute, c.expected) << c.name;
    }
    for (std::size_t block : kBlocks) {
      TimeDifferenceTags m(c.click, c.start, c.next, c.sync, c.binwidth, c.n_bins, c.n_histograms);
      feedInBlocks(m, c.tags, c.tags.empty() ? 0 : c.tags.back().time, block);
      EXPECT_EQ(m.counts(), brute) << c.name << ", blocks of " << block;
    }
  }
}

// ---- StartStop ----

struct StartStopCase {
  const char* name;
  Tags tags;
  int click, start;
  std::int64_t binwidth;
  std::map<std::int64_t, std::int64_t> expected;
};

std::map<std::int64_t, std::int64_t> bruteStartStop(const StartStopCase& c) {
  std::map<std::int64_t, std::int64_t> out;
  const int start = c.start == U ? c.click : c.start;
  for (std::size_t i = 0; i < c.tags.size(); ++i) {
    if (c.tags[i].channel != c.click) continue;
    // The latest start before it, with no click in between.
    for (std::size_t j = i; j-- > 0;) {
      if (c.tags[j].channel == start) {
        ++out[(c.tags[i].time - c.tags[j].time) / c.binwidth * c.binwidth];
        break;
      }
      if (c.tags[j].channel == c.click) break;
    }
  }
  return out;
}

TEST(TagMeasurements, StartStopMatchesABruteForceCount) {
  const std::vector<StartStopCase> cases = {
      {"first click only", {{0, 2}, {14, 1}, {15, 1}, {20, 2}, {29, 1}}, 1, 2, 5, {{5, 1}, {10, 1}}},
      {"a new start re-arms", {{0, 2}, {4, 2}, {6, 1}}, 1, 2, 1, {{2, 1}}},
      {"same time, start first", {{3, 2}, {3, 1}}, 1, 2, 10, {{0, 1}}},
      {"same time, click first", {{3, 1}, {3, 2}}, 1, 2, 10, {}},
      {"without a start channel", {{0, 1}, {7, 1}, {9, 1}}, 1, U, 2, {{6, 1}, {2, 1}}},
      {"random", randomTags(3, 500, {1, 2, 3}, 11), 1, 2, 3, {}},
  };
  for (const StartStopCase& c : cases) {
    const auto brute = bruteStartStop(c);
    if (!c.expected.empty() || c.name == std::string("same time, click first")) {
      ASSERT_EQ(brute, c.expected) << c.name;
    }
    for (std::size_t block : kBlocks) {
      StartStopTags m(c.click, c.start, c.binwidth);
      feedInBlocks(m, c.tags, c.tags.empty() ? 0 : c.tags.back().time, block);
      EXPECT_EQ(m.counts(), brute) << c.name << ", blocks of " << block;
    }
  }
  StartStopTags m(1, 2, 5);
  m.feed(std::vector<Tag>{{0, 2}, {12, 1}}, 12);
  EXPECT_EQ(m.data(), Value::parse("[[10, 1]]"));
}

// ---- Correlation ----

struct CorrelationCase {
  const char* name;
  Tags tags;
  int channel_1, channel_2;
  std::int64_t binwidth, n_bins;
  Counts expected;
};

Counts bruteCorrelation(const CorrelationCase& c) {
  Counts out(static_cast<std::size_t>(c.n_bins));
  const int second = c.channel_2 == U ? c.channel_1 : c.channel_2;
  const std::int64_t half = c.n_bins * c.binwidth / 2, high = c.n_bins * c.binwidth - half;
  for (std::size_t i = 0; i < c.tags.size(); ++i)
    for (std::size_t j = 0; j < c.tags.size(); ++j) {
      if (i == j || c.tags[i].channel != c.channel_1 || c.tags[j].channel != second) continue;
      const std::int64_t d = c.tags[j].time - c.tags[i].time;
      if (d >= -half && d < high) ++out[static_cast<std::size_t>((d + half) / c.binwidth)];
    }
  return out;
}

TEST(TagMeasurements, CorrelationMatchesABruteForceCount) {
  const std::vector<CorrelationCase> cases = {
      // 4 bins of 10 from −20: delays −20 (first bin), 19 (last), 20 and −21 (out).
      {"window edges", {{100, 1}, {80, 2}, {119, 2}, {120, 2}, {79, 2}}, 1, 2, 10, 4, {1, 0, 0, 1}},
      {"zero delay, either order", {{5, 2}, {5, 1}, {9, 1}, {9, 2}}, 1, 2, 2, 3, {0, 2, 0}},
      {"odd bin count: zero in the middle bin", {{0, 1}, {1, 2}, {-1, 2}}, 1, 2, 2, 3, {0, 1, 1}},
      {"auto-correlation both ways", {{0, 3}, {4, 3}, {4, 3}}, 3, U, 4, 4, {0, 2, 2, 2}},
      {"random", randomTags(4, 600, {1, 2, 3}, 5), 1, 2, 7, 13, {}},
      {"random auto-correlation", randomTags(5, 400, {1, 2}, 5), 2, 2, 3, 20, {}},
  };
  for (const CorrelationCase& c : cases) {
    Tags sorted = c.tags;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Tag& a, const Tag& b) { return a.time < b.time; });
    const Counts brute = bruteCorrelation(c);
    if (!c.expected.empty()) {
      ASSERT_EQ(brute, c.expected) << c.name;
    }
    for (std::size_t block : kBlocks) {
      CorrelationTags m(c.channel_1, c.channel_2, c.binwidth, c.n_bins);
      feedInBlocks(m, sorted, sorted.back().time, block);
      EXPECT_EQ(m.counts(), brute) << c.name << ", blocks of " << block;
    }
  }
}

TEST(TagMeasurements, CorrelationNormalisesToOneForUncorrelatedTags) {
  // Two channels of evenly spread but unrelated tags over 1 µs: every bin expects n1·n2·bw/T.
  CorrelationTags m(1, 2, 1000, 11);
  Tags tags = {{100, 1}, {5'000, 2}, {200'000, 1}, {700'000, 2}};
  m.feed(tags, 1'000'000);
  const std::vector<double> g2 = m.normalized();
  const double expected = 2.0 * 2.0 * 1000 / 1e6;
  for (std::size_t i = 0; i < g2.size(); ++i)
    EXPECT_DOUBLE_EQ(g2[i], static_cast<double>(m.counts()[i]) / expected);
  EXPECT_EQ(m.counts()[0], 0);
  EXPECT_EQ(m.index().front(), -5500 + 500);
  EXPECT_EQ(m.index()[5], 0);
  CorrelationTags empty(1, 2, 1000, 3);
  empty.feed({}, 1000);
  EXPECT_EQ(empty.normalized(), std::vector<double>(3, 0.0));
}

// ---- CountBetweenMarkers ----

struct MarkerCase {
  const char* name;
  Tags tags;
  int click, begin, end;
  std::int64_t n_values;
  Counts counts, widths;
};

std::pair<Counts, Counts> bruteMarkers(const MarkerCase& c) {
  Counts counts(static_cast<std::size_t>(c.n_values)), widths(static_cast<std::size_t>(c.n_values));
  std::size_t interval = 0;
  for (std::size_t b = 0; b < c.tags.size() && interval < counts.size(); ++b) {
    if (c.tags[b].channel != c.begin) continue;
    std::size_t e = b + 1;
    while (e < c.tags.size() && c.tags[e].channel != c.begin && c.tags[e].channel != c.end) ++e;
    for (std::size_t k = b + 1; k < e; ++k) counts[interval] += c.tags[k].channel == c.click;
    if (e < c.tags.size()) widths[interval] = c.tags[e].time - c.tags[b].time;
    ++interval;
  }
  return {counts, widths};
}

TEST(TagMeasurements, CountBetweenMarkersMatchesABruteForceCount) {
  const std::vector<MarkerCase> cases = {
      {"clicks on the marker's time, before and after it",
       {{0, 1}, {10, 2}, {10, 1}, {15, 1}, {20, 1}, {20, 2}, {20, 1}, {25, 1}},
       1,
       2,
       U,
       3,
       {3, 2, 0},
       {10, 0, 0}},
      {"an end marker closes; clicks until the next begin are not counted",
       {{0, 2}, {1, 1}, {5, 3}, {6, 1}, {8, 2}, {9, 1}, {12, 3}},
       1,
       2,
       3,
       2,
       {1, 1},
       {5, 4}},
      {"full after n_values intervals",
       {{0, 2}, {1, 1}, {2, 2}, {3, 1}, {4, 2}, {5, 1}},
       1,
       2,
       U,
       2,
       {1, 1},
       {2, 2}},
      {"random", randomTags(6, 500, {1, 2, 3}, 4), 1, 2, 3, 40, {}, {}},
  };
  for (const MarkerCase& c : cases) {
    const auto [counts, widths] = bruteMarkers(c);
    if (!c.counts.empty()) {
      ASSERT_EQ(counts, c.counts) << c.name;
      ASSERT_EQ(widths, c.widths) << c.name;
    }
    for (std::size_t block : kBlocks) {
      CountBetweenMarkerTags m(c.click, c.begin, c.end, c.n_values);
      feedInBlocks(m, c.tags, c.tags.back().time, block);
      EXPECT_EQ(m.counts(), counts) << c.name << ", blocks of " << block;
      EXPECT_EQ(m.widths(), widths) << c.name << ", blocks of " << block;
    }
  }
}

// ---- Scope ----

struct ScopeCase {
  const char* name;
  Tags tags;
  std::vector<int> channels;
  int trigger;
  std::int64_t window, n_max_events, now;
  std::vector<std::vector<std::pair<std::int64_t, int>>> expected;
};

std::vector<std::vector<std::pair<std::int64_t, int>>> bruteScope(const ScopeCase& c) {
  std::vector<std::vector<std::pair<std::int64_t, int>>> last(c.channels.size());
  std::size_t from = 0;
  for (;;) {
    std::size_t trigger = from;
    while (trigger < c.tags.size() && c.tags[trigger].channel != c.trigger) ++trigger;
    if (trigger == c.tags.size()) return last;
    const std::int64_t opened = c.tags[trigger].time, closes = opened + c.window;
    const bool ended = c.now >= closes || std::any_of(c.tags.begin(), c.tags.end(),
                                                      [&](const Tag& t) { return t.time >= closes; });
    if (!ended) return last;
    std::vector<std::vector<std::pair<std::int64_t, int>>> trace(c.channels.size());
    std::size_t k = trigger;
    for (; k < c.tags.size() && c.tags[k].time < closes; ++k)
      for (std::size_t i = 0; i < c.channels.size(); ++i)
        if (c.tags[k].channel == c.channels[i] && static_cast<std::int64_t>(trace[i].size()) < c.n_max_events)
          trace[i].push_back({c.tags[k].time - opened, c.tags[k].channel > 0 ? 1 : 2});
    last = trace;
    from = k;
  }
}

TEST(TagMeasurements, ScopeMatchesABruteForceTrace) {
  using E = std::vector<std::pair<std::int64_t, int>>;
  const std::vector<ScopeCase> cases = {
      // Window [10, 110): 109 is in, 110 is out (and not a trigger).
      {"window edges",
       {{5, 1}, {10, 3}, {10, 1}, {50, -1}, {109, 1}, {110, 1}},
       {1, -1},
       3,
       100,
       10,
       200,
       {E{{0, 1}, {99, 1}}, E{{40, 2}}}},
      {"a window not yet over shows nothing", {{0, 3}, {5, 1}}, {1}, 3, 100, 10, 50, {E{}}},
      {"the virtual time ends a window", {{0, 3}, {5, 1}}, {1}, 3, 100, 10, 100, {E{{5, 1}}}},
      {"at most n_max_events", {{0, 3}, {1, 1}, {2, 1}, {3, 1}}, {1}, 3, 10, 2, 20, {E{{1, 1}, {2, 1}}}},
      {"the last complete trace",
       {{0, 3}, {1, 1}, {20, 3}, {25, 1}, {26, 1}, {50, 3}},
       {1},
       3,
       10,
       9,
       55,
       {E{{5, 1}, {6, 1}}}},
      {"random", randomTags(7, 300, {1, -1, 2, 3}, 6), {1, -1, 2}, 3, 40, 5, 3000, {}},
  };
  for (const ScopeCase& c : cases) {
    const auto brute = bruteScope(c);
    if (!c.expected.empty()) {
      ASSERT_EQ(brute, c.expected) << c.name;
    }
    for (std::size_t block : kBlocks) {
      ScopeTags m(c.channels, c.trigger, c.window, c.n_max_events);
      feedInBlocks(m, c.tags, c.now, block);
      std::vector<std::vector<std::pair<std::int64_t, int>>> got;
      for (const auto& edges : m.trace()) {
        got.emplace_back();
        for (const auto& e : edges) got.back().push_back({e.time, e.state});
      }
      EXPECT_EQ(got, brute) << c.name << ", blocks of " << block;
    }
  }
}

}  // namespace
}  // namespace qv::mock
