// The simulated measurements' data rules, on a clock the test sets and a seeded random engine.
#include "webapp/mock/mock_measurements.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/number_list.hpp"
#include "webapp/mock/mock_instrument.hpp"
#include "webapp/mock/mock_random.hpp"
#include "webapp/mock/quolvar_mock.hpp"

namespace qv::mock {
namespace {

constexpr std::int64_t kSecond = kPsPerSecond;

class MockMeasurementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    seedRandomEngine(7);
    setMockTime(1000 * kSecond);
    instrument = library.createQuolvar("1002c1", lib::Resolution::Standard);
  }
  void TearDown() override { setMockTime(std::nullopt); }

  std::unique_ptr<lib::Measurement> make(const char* className, std::vector<Value> args,
                                         Value kwargs = nullptr) {
    const lib::MeasurementConstructor* construct = library.findMeasurementClass(className);
    if (!construct) throw Error(std::string("no simulated class ") + className);
    return (*construct)(*instrument, Call{std::move(args), std::move(kwargs)});
  }
  MockChannel& channel(int number) { return mockChannelsOf(*instrument).channel(number); }
  // Reads the channel until it holds `count` more tags, each at the current time.
  void addTags(int number, std::size_t count) {
    const std::size_t target = channel(number).tags().size() + count;
    while (channel(number).getTags().size() < target) {
    }
  }
  static void advance(std::int64_t ps) { setMockTime(mockNowPs() + ps); }

  MockLibrary library;
  std::unique_ptr<lib::Instrument> instrument;
};

TEST_F(MockMeasurementTest, CountrateCountsTagsSinceItsStartOverTheirAge) {
  addTags(1, 5);  // older than the measurement: never counted
  advance(kSecond);
  auto countrate = make("Countrate", {Value::array({1, 2})});
  const Value first = countrate->getData();
  // One read each, at the same instant: a tag is there or not, and its age counts as 1 s at least.
  EXPECT_EQ(first[0], static_cast<double>(channel(1).tags().size() - 5));
  EXPECT_EQ(first[1], static_cast<double>(channel(2).tags().size()));

  addTags(1, 10);
  advance(4 * kSecond);
  const double count = static_cast<double>(channel(1).tags().size() - 5);
  const double rate = countrate->getData()[0].get<double>();
  // The read may add one more tag, four seconds after the first counted one.
  EXPECT_TRUE(rate == count / 4 || rate == (count + 1) / 4) << rate;

  countrate->stop();
  EXPECT_EQ(countrate->getData(), Value::array());
  advance(kSecond);
  countrate->start();  // a new interval: the tags read so far are older than it
  EXPECT_LE(countrate->getData()[0].get<double>(), 1.0);
}

TEST_F(MockMeasurementTest, CountrateKeepsItsTagHistoryBoundedAndItsCountExact) {
  auto countrate = make("Countrate", {Value::array({3})});
  std::size_t counted = 0;
  for (int i = 0; i < 100000; ++i) {
    advance(kSecond / 1000);
    const double rate = countrate->getData()[0].get<double>();
    counted = static_cast<std::size_t>(channel(3).tagsEverAppended());
    if (i == 99999) {
      const double age = 100.0 - 0.001;  // from the first tag's read onwards, close enough below
      EXPECT_NEAR(rate, static_cast<double>(counted) / age, rate * 0.01);
    }
  }
  EXPECT_GT(counted, 40000u);
  EXPECT_LT(channel(3).tags().size(), 8192u) << "tags no measurement needs are dropped";
}

TEST_F(MockMeasurementTest, CounterBinsTagsByAgeWithTheBinInProgressHidden) {
  auto counter = make("Counter", {Value::array({4})}, Value{{"binwidth", kSecond}, {"n_values", 3}});
  addTags(4, 1);  // age 3.5 s: bin 2 (the oldest shown)
  advance(kSecond);
  addTags(4, 2);  // age 2.5 s: bin 1
  advance(2 * kSecond);
  addTags(4, 3);  // age 0.5 s: the bin in progress
  advance(kSecond / 2);
  std::size_t youngest = channel(4).tags().size();
  const Value data = plainValue(counter->getData());
  youngest = channel(4).tags().size() - youngest;  // a tag the read itself added is age 0
  EXPECT_EQ(data, Value::parse("[[1, 2, 0]]")) << youngest;
  counter->stop();
  EXPECT_EQ(plainValue(counter->getData()).size(), 1u) << "a stopped counter still reports";
  EXPECT_EQ(plainValue(dynamic_cast<Counter&>(*counter).getIndex()), Value::array({0, kSecond, 2 * kSecond}));

  auto single = make("Counter", {Value::array({4, 5})});  // binwidth 1000 ps, one value
  EXPECT_EQ(plainValue(single->getData()).size(), 2u);
  EXPECT_EQ(plainValue(single->getData())[0].size(), 1u);
}

TEST_F(MockMeasurementTest, ScopeStepsAreMultiplesOfItsStepLengthAndCapped) {
  auto scope =
      make("Scope", {Value::array({1, 2, 99}), 1}, Value{{"window_size", 1000}, {"n_max_events", 1}});
  for (int round = 0; round < 50; ++round) {
    const Value data = scope->getData();
    ASSERT_EQ(data.size(), 3u) << "scope channels are not looked up";
    for (const auto& channelEvents : data) {
      ASSERT_LE(channelEvents.size(), 1u);
      for (const auto& event : channelEvents) {
        EXPECT_TRUE(event["state"] == 1 || event["state"] == 2);
        EXPECT_GE(event["time"].get<std::int64_t>(), 0);
        EXPECT_LT(event["time"].get<std::int64_t>(), 1000);
      }
    }
  }
  EXPECT_EQ(callByName(*scope, "getWindowSize"), 1000);
}

TEST_F(MockMeasurementTest, HistogramBinsOnlyGrow) {
  auto histogram = make("Histogram", {1}, Value{{"n_bins", 3}});
  Value previous = plainValue(histogram->getData());
  ASSERT_EQ(previous.size(), 3u);
  for (const auto& bin : previous) EXPECT_GE(bin.get<double>(), 0.0);
  histogram->clear();
  histogram->stop();
  for (int i = 0; i < 20; ++i) {
    const Value next = plainValue(histogram->getData());
    for (int b = 0; b < 3; ++b) EXPECT_GE(next[b].get<double>(), previous[b].get<double>());
    previous = next;
  }
}

TEST_F(MockMeasurementTest, DrawnClassesGiveAThousandValuesWhileRunning) {
  std::unique_ptr<lib::Measurement> drawn[] = {
      make("TimeDifferences", {1}, Value{{"n_bins", 5}}),
      make("Flim", {1, 2, 3}, Value{{"n_bins", 5}}),
      make("StartStop", {1}),
  };
  for (auto& m : drawn) {
    SCOPED_TRACE(m->className());
    EXPECT_EQ(plainValue(m->getData()).size(), 1000u);
    m->startFor(5 * kSecond, true);
    EXPECT_TRUE(m->isRunning()) << "a timed run is accepted and ignored";
    m->stop();
    EXPECT_EQ(plainValue(m->getData()), Value::array());
  }
  auto correlation = make("Correlation", {1}, Value{{"n_bins", 200}});
  for (const auto& count : plainValue(correlation->getData())) EXPECT_GE(count.get<double>(), 0.0);
  for (const auto& n : plainValue(callByName(*correlation, "getDataNormalized"))) {
    EXPECT_GE(n.get<int>(), 1);
    EXPECT_LE(n.get<int>(), 9);
  }
}

TEST_F(MockMeasurementTest, CountBetweenMarkersFillsOneSlotPerMarkerAndStopsAtTheLast) {
  auto markers = make("CountBetweenMarkers", {1, 2}, Value{{"n_values", 1}});
  Value data = markers->getData();
  while (markers->isRunning()) {  // the first marker after construction fills slot 0 and stops
    advance(kSecond);
    data = markers->getData();
  }
  EXPECT_EQ(data.size(), 1u);
  EXPECT_EQ(callByName(*markers, "getBinWidths").size(), 1u);
  advance(kSecond);
  EXPECT_EQ(markers->getData(), data) << "stopped: the buffer stays as it is";
  markers->start();  // every slot is filled: the next read stops it again, writing nothing
  EXPECT_EQ(markers->getData(), data);
  EXPECT_FALSE(markers->isRunning());
}

TEST_F(MockMeasurementTest, CountBetweenMarkersReportsEverySlotWrittenOrNot) {
  auto markers = make("CountBetweenMarkers", {1, 2}, Value{{"n_values", 4}});
  for (int read = 0; read < 40 && markers->isRunning(); ++read) {
    const Value data = markers->getData();
    const std::size_t filled = callByName(*markers, "getBinWidths").size();
    SCOPED_TRACE(testing::Message() << "read " << read << ", " << filled << " slots filled: " << data);
    ASSERT_EQ(data.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
      if (i < filled) {
        EXPECT_TRUE(data[i].is_number_float());  // a rate
      } else if (i > filled) {
        // Never written: the integer 0 (its text "0"), as a slot made at construction was.
        EXPECT_TRUE(data[i].is_number_integer() && data[i] == 0);
      }
    }
    if (filled == 0) {
      EXPECT_TRUE(data[0].is_number_float()) << "the current slot shows the live rate";
    }
    advance(kSecond / 2);
  }
  EXPECT_FALSE(markers->isRunning()) << "stops once the slots before the last are filled";
}

TEST_F(MockMeasurementTest, CaptureDurationRunsUntilStopped) {
  auto m = make("StartStop", {1});
  advance(3 * kSecond);
  EXPECT_EQ(callByName(*m, "getCaptureDuration"), 3 * kSecond);
  EXPECT_EQ(callByName(*m, "getDuration"), 3.0);
  m->stop();
  advance(kSecond);
  EXPECT_EQ(callByName(*m, "getCaptureDuration"), 3 * kSecond);
  EXPECT_EQ(callByName(*m, "getDuration"), 0.0);
  m->clear();
  EXPECT_EQ(callByName(*m, "getCaptureDuration"), 0);
}

TEST_F(MockMeasurementTest, ConstructorsCheckTheirArguments) {
  const std::int64_t maxCounterValues = detail::maxElementsPerRead(kCounterRead);
  const auto maxScopeChannels = static_cast<std::size_t>(detail::maxElementsPerRead(kScopeRead) / 1000);
  const std::int64_t maxCorrelationBins = detail::maxElementsPerRead(kCorrelationRead);
  struct Case {
    const char* className;
    std::vector<Value> args;
    Value kwargs;
    const char* kind;
  };
  const Case cases[] = {
      {"Counter", {Value::array({1})}, Value{{"n_values", 0}}, "ValueError"},
      {"Counter", {Value::array({1})}, Value{{"binwidth", 0}}, "ValueError"},
      {"Histogram", {1}, Value{{"n_bins", kMaxBins + 1}}, "ValueError"},
      {"Correlation", {1}, Value{{"n_bins", -5}}, "ValueError"},
      {"Scope", {Value::array({1}), 1}, Value{{"window_size", 0}}, "ValueError"},
      {"Scope", {Value::array({1}), 1}, Value{{"n_max_events", 0}}, "ValueError"},
      // Each size within its bound, but one read would hold the loop too long.
      {"Counter",
       {Value(std::vector<int>(10, 1))},
       Value{{"n_values", maxCounterValues / 10 + 1}},
       "ValueError"},
      {"Scope", {Value(std::vector<int>(maxScopeChannels + 1, 1)), 1}, nullptr, "ValueError"},
      {"Correlation", {1}, Value{{"n_bins", maxCorrelationBins + 1}}, "ValueError"},
      {"Counter", {}, nullptr, "TypeError"},
      {"Counter", {Value::array({1})}, Value{{"bins", 3}}, "TypeError"},
      {"Histogram", {"one"}, nullptr, "TypeError"},
      {"Flim", {1, 2}, nullptr, "TypeError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.className) + " " + c.kwargs.dump());
    try {
      make(c.className, c.args, c.kwargs);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_STREQ(e.kind(), c.kind) << e.what();
    }
  }
  EXPECT_NO_THROW(
      make("Counter", {Value(std::vector<int>(10, 1))}, Value{{"n_values", maxCounterValues / 10}}));
  EXPECT_NO_THROW(make("Scope", {Value(std::vector<int>(maxScopeChannels, 1)), 1}, nullptr));
  EXPECT_NO_THROW(make("Correlation", {1}, Value{{"n_bins", maxCorrelationBins}}));
  EXPECT_NO_THROW(make("Histogram", {1}, Value{{"n_bins", kMaxBins}}));
  EXPECT_EQ(library.findMeasurementClass("HistogramLogBins"), nullptr);
  EXPECT_EQ(library.findMeasurementClass("Histogram2D"), nullptr);
}

TEST_F(MockMeasurementTest, AChannelTheInstrumentLacksFailsWhenReadNotWhenMade) {
  auto countrate = make("Countrate", {Value::array({99})});
  try {
    countrate->getData();
    ADD_FAILURE() << "read a channel the instrument lacks";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Channel 99 was not found!!");
  }
}

}  // namespace
}  // namespace qv::mock
