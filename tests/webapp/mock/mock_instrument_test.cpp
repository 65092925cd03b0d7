#include "webapp/mock/mock_instrument.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>

#include "core/json_wire.hpp"
#include "webapp/mock/mock_random.hpp"
#include "webapp/mock/mock_virtual_instrument.hpp"
#include "webapp/mock/quolvar_mock.hpp"

namespace qv::mock {
namespace {

std::vector<int> range(int first, int last) {
  std::vector<int> out;
  for (int c = first; c <= last; ++c) out.push_back(c);
  return out;
}
std::vector<int> join(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::unique_ptr<MockQuolvar> openMock(const std::string& serial) {
  static MockLibrary library;  // the free list does not matter here
  auto instrument = library.createQuolvar(serial, lib::Resolution::Standard);
  return std::unique_ptr<MockQuolvar>(dynamic_cast<MockQuolvar*>(instrument.release()));
}

TEST(MockInstrument, SixSerialsReportTheirModelChannelsClockAndDacRange) {
  struct Case {
    const char* serial;
    const char* model;
    int scheme;
    std::vector<int> channels;
    std::int64_t psPerClock;
    std::vector<double> dacRange;
  };
  const int zero = lib::QV_CHANNEL_NUMBER_SCHEME_ZERO, one = lib::QV_CHANNEL_NUMBER_SCHEME_ONE;
  const Case cases[] = {
      {"0000c0", "Quolvar Sprint", zero, range(0, 15), 6000, {0, 2.5}},
      {"0001c0", "Quolvar Summit", zero, range(0, 15), 2250, {-2.5, 2.5}},
      {"0002c0", "Quolvar Summit", zero, range(0, 35), 2250, {-2.5, 2.5}},
      {"1000c1", "Quolvar Sprint", one, join(range(-8, -1), range(1, 8)), 6000, {0, 2.5}},
      {"1001c1", "Quolvar Summit", one, join(range(-8, -1), range(1, 8)), 2250, {-2.5, 2.5}},
      {"1002c1", "Quolvar Summit", one, join(range(-18, -1), range(1, 18)), 2250, {-2.5, 2.5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serial);
    auto q = openMock(c.serial);
    EXPECT_EQ(callByName(*q, "getSerial"), c.serial);
    EXPECT_EQ(callByName(*q, "getModel"), c.model);
    EXPECT_EQ(callByName(*q, "getChannelNumberScheme"), c.scheme);
    EXPECT_EQ(callByName(*q, "getChannelList"), Value(c.channels));
    EXPECT_EQ(callByName(*q, "getPsPerClock"), c.psPerClock);
    EXPECT_EQ(callByName(*q, "getDACRange"), Value(c.dacRange));
    EXPECT_EQ(toWire(callByName(*q, "getDACRange")),
              c.model == std::string("Quolvar Sprint") ? "[0, 2.5]" : "[-2.5, 2.5]");
    for (int channel : c.channels) {
      ASSERT_EQ(q->getDeadtime(channel), c.psPerClock) << "channel " << channel;
      ASSERT_EQ(q->channel(channel).channelNumber(), channel);
    }
  }
}

TEST(MockInstrument, InvertedChannelIsTheOtherEdgeOfTheSameInput) {
  struct Case {
    const char* serial;
    int channel;
    int inverse;
  };
  const int unused = lib::CHANNEL_UNUSED;
  const Case cases[] = {
      {"0000c0", 3, 11},     {"0000c0", 11, 3},      {"0000c0", 12, 4},      {"0000c0", 0, 8},
      {"0000c0", 15, 7},     {"0000c0", 16, unused}, {"0000c0", -1, unused}, {"0002c0", 0, 18},
      {"0002c0", 18, 0},     {"0002c0", 35, 17},     {"0002c0", 36, unused}, {"1002c1", 7, -7},
      {"1002c1", -18, 18},   {"1002c1", 0, unused},  {"1002c1", 19, unused}, {"1000c1", -8, 8},
      {"1000c1", 9, unused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.serial) + " channel " + std::to_string(c.channel));
    EXPECT_EQ(callByName(*openMock(c.serial), "getInvertedChannel", {c.channel}), c.inverse);
  }
}

TEST(MockInstrument, EveryPerChannelOperationRefusesAChannelNotInTheList) {
  struct Op {
    const char* name;
    std::vector<Value> extra;  // arguments after the channel
  };
  const Op ops[] = {
      {"getTestSignal", {}},
      {"setTestSignal", {true}},
      {"getTriggerLevel", {}},
      {"setTriggerLevel", {1.0}},
      {"getInputDelay", {}},
      {"setInputDelay", {5}},
      {"getDeadtime", {}},
      {"setDeadtime", {5}},
      {"getEventDivider", {}},
      {"setEventDivider", {2}},
      {"channelSetter", {"deadTime", 5}},
      {"channelGetter", {"deadTime"}},
      {"getChannelObject", {}},
  };
  struct Missing {
    const char* serial;
    int channel;
  };
  for (const auto& m : {Missing{"0000c0", 16}, Missing{"0000c0", -1}, Missing{"1000c1", 0}}) {
    auto q = openMock(m.serial);
    for (const auto& op : ops) {
      SCOPED_TRACE(std::string(m.serial) + " " + op.name);
      std::vector<Value> args{m.channel};
      args.insert(args.end(), op.extra.begin(), op.extra.end());
      try {
        callByName(*q, op.name, args);
        ADD_FAILURE() << "no error";
      } catch (const Error& e) {
        EXPECT_STREQ(e.what(), ("Channel " + std::to_string(m.channel) + " was not found!!").c_str());
      }
    }
  }
}

TEST(MockInstrument, GettersReturnWhatTheirSettersWrote) {
  struct Case {
    const char* setter;
    const char* getter;
    const char* field;
    Value fresh;
    Value written;
  };
  const Case cases[] = {
      {"setTestSignal", "getTestSignal", "testSignal", false, true},
      {"setTriggerLevel", "getTriggerLevel", "triggerLevel", 0.5, -1.25},
      {"setInputDelay", "getInputDelay", "inputDelay", 0, -1500},
      {"setDeadtime", "getDeadtime", "deadTime", 2250, 12000},
      {"setEventDivider", "getEventDivider", "eventDivider", 1, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setter);
    auto q = openMock("1001c1");
    EXPECT_EQ(callByName(*q, c.getter, {-3}), c.fresh);
    EXPECT_EQ(callByName(*q, c.setter, {-3, c.written}), nullptr);
    EXPECT_EQ(callByName(*q, c.getter, {-3}), c.written);
    EXPECT_EQ(callByName(*q, "channelGetter", {-3, c.field}), c.written);
    EXPECT_EQ(callByName(*q, c.getter, {3}), c.fresh) << "the other edge keeps its own record";

    EXPECT_EQ(callByName(*q, "channelSetter", {3, c.field, c.written}), true);
    EXPECT_EQ(callByName(*q, c.getter, {3}), c.written);
  }
}

TEST(MockInstrument, ChannelFieldsByNameRefuseUnknownReadOnlyAndMistypedValues) {
  auto q = openMock("0000c0");
  EXPECT_EQ(callByName(*q, "channelGetter", {5, "channelNumber"}), 5);
  EXPECT_EQ(callByName(*q, "channelGetter", {5, "tags"}), Value::array());
  EXPECT_THROW(callByName(*q, "channelGetter", {5, "deadtime"}), AttributeError);
  EXPECT_THROW(callByName(*q, "channelSetter", {5, "colour", 1}), AttributeError);
  EXPECT_THROW(callByName(*q, "channelSetter", {5, "channelNumber", 6}), AttributeError);
  EXPECT_THROW(callByName(*q, "channelSetter", {5, "tags", Value::array({1.0})}), AttributeError);
  EXPECT_THROW(callByName(*q, "channelSetter", {5, "deadTime", "fast"}), TypeError);
  EXPECT_THROW(callByName(*q, "channelSetter", {5, "testSignal", 1}), TypeError);
  EXPECT_EQ(q->getDeadtime(5), 6000);
  EXPECT_EQ(q->channel(5).channelNumber(), 5);
}

TEST(MockInstrument, TagsOnlyGrowStaySortedAndAreTheSameList) {
  auto q = openMock("0000c0");
  MockChannel& channel = q->channel(2);
  const std::int64_t start = mockNowPs();
  const std::vector<std::int64_t>* list = nullptr;
  std::size_t previous = 0;
  const int calls = 200;
  for (int i = 0; i < calls; ++i) {
    const auto& tags = channel.getTags();
    if (list) {
      ASSERT_EQ(&tags, list) << "a copy instead of the record's list";
    }
    list = &tags;
    ASSERT_GE(tags.size(), previous);
    ASSERT_LE(tags.size(), previous + 1);
    previous = tags.size();
  }
  EXPECT_GT(previous, 0u);  // 2^-200 to fail by chance
  EXPECT_LT(previous, static_cast<std::size_t>(calls));
  EXPECT_TRUE(std::is_sorted(list->begin(), list->end()));
  EXPECT_GE(list->front(), start);
  EXPECT_LE(list->back(), mockNowPs());
  EXPECT_TRUE(q->channel(3).tags().empty()) << "tags belong to one record";

  Value byName = callByName(channel, "getTags");
  EXPECT_GE(byName.size(), previous);
  EXPECT_EQ(byName.size(), channel.tags().size());
}

TEST(MockInstrument, OverflowsGrowByAtMostOneHundredPerReadUntilCleared) {
  auto q = openMock("0001c0");
  std::int64_t previous = 0;
  for (int i = 0; i < 100; ++i) {
    std::int64_t now = callByName(*q, "getOverflows").get<std::int64_t>();
    ASSERT_GE(now, previous);
    ASSERT_LE(now, previous + 100);
    previous = now;
  }
  EXPECT_GT(previous, 100);  // 100 reads summing to at most 100: vanishingly unlikely
  EXPECT_LE(openMock("0001c0")->getOverflows(), 100) << "the count is per instrument";
  callByName(*q, "clearOverflows");
  std::int64_t afterClear = q->getOverflows();
  EXPECT_GE(afterClear, 0);
  EXPECT_LE(afterClear, 100);
}

TEST(MockInstrument, EmptySerialStoresTheIdentityInHex) {
  auto a = openMock("0000c0");
  auto b = openMock("0000c0");
  callByName(*a, "setSerial", {""});
  callByName(*b, "setSerial", {}, {{"serial", ""}});
  std::string serial = a->getSerial();
  EXPECT_TRUE(std::regex_match(serial, std::regex("0x[0-9a-f]+"))) << serial;
  EXPECT_NE(serial, b->getSerial());
  callByName(*a, "setSerial", {"abc"});
  EXPECT_EQ(a->getSerial(), "abc");
  EXPECT_EQ(a->getModel(), "Quolvar Sprint") << "the serial given at creation decides the model";
}

TEST(MockInstrument, InstrumentSettingsKeepWhatWasWritten) {
  auto q = openMock("0002c0");
  EXPECT_EQ(callByName(*q, "getNormalization"), false);
  EXPECT_EQ(callByName(*q, "getFilter"), Value::object());
  EXPECT_EQ(callByName(*q, "getConditionalFilterTrigger"), Value::array());
  EXPECT_EQ(callByName(*q, "getConditionalFilterFiltered"), Value::array());

  callByName(*q, "setNormalization", {true});
  Value filter = {{"channels", {1, 2}}, {"on", nullptr}};
  callByName(*q, "setFilter", {}, {{"value", filter}});
  callByName(*q, "setConditionalFilter", {Value::array({5, 1}), Value::array({3, 4, 3})});

  EXPECT_EQ(callByName(*q, "getNormalization"), true);
  EXPECT_EQ(callByName(*q, "getFilter"), filter);
  EXPECT_EQ(callByName(*q, "getConditionalFilterTrigger"), Value::array({5, 1}));
  EXPECT_EQ(callByName(*q, "getConditionalFilterFiltered"), Value::array({3, 4, 3}));
}

TEST(MockInstrument, SoftwareClockLocksOnceSetAndStopsWhenDisabled) {
  auto q = openMock("1000c1");
  auto state = q->getSoftwareClockState();
  EXPECT_FALSE(state.enabled);
  EXPECT_FALSE(state.is_locked);

  q->setSoftwareClock(3, 10000000.0, 1000);
  state = q->getSoftwareClockState();
  EXPECT_TRUE(state.enabled);
  EXPECT_TRUE(state.is_locked);
  EXPECT_EQ(state.period_error, 0.0);
  EXPECT_EQ(state.phase_error_estimation, 0.0);
  EXPECT_EQ(state.error_counter, 0);

  q->disableSoftwareClock();
  EXPECT_FALSE(q->getSoftwareClockState().enabled);
  EXPECT_THROW(q->setSoftwareClock(0, 10000000.0, 1000), Error);  // no channel 0 in scheme ONE
  EXPECT_FALSE(q->getSoftwareClockState().enabled);
}

TEST(MockInstrument, NetworkServerRecordsItsSettingsWhileRunning) {
  auto q = openMock("0000c0");
  EXPECT_EQ(callByName(*q, "isServerRunning"), false);
  q->startServer(1, {0, 8}, 41101);
  EXPECT_EQ(callByName(*q, "getServerState"),
            (Value{{"running", true}, {"access_mode", 1}, {"channels", {0, 8}}, {"port", 41101}}));
  q->startServer(2, {}, 41102);  // a restart with new settings replaces them
  EXPECT_EQ(callByName(*q, "getServerState").at("port"), 41102);

  EXPECT_THROW(q->startServer(0, {16}, 41101), Error);
  EXPECT_THROW(q->startServer(0, {}, 0), ValueError);
  EXPECT_THROW(q->startServer(0, {}, 65536), ValueError);
  EXPECT_EQ(callByName(*q, "getServerState").at("port"), 41102) << "a refused start changes nothing";

  q->stopServer();
  EXPECT_EQ(callByName(*q, "isServerRunning"), false);
}

TEST(MockInstrument, ChannelRecordIsReachedTypedButHasNoJsonForm) {
  auto q = openMock("0000c0");
  EXPECT_EQ(&q->channel(4), &q->channel(4));
  EXPECT_EQ(&mockChannelsOf(*q).channel(4), &q->channel(4));
  try {
    callByName(*q, "getChannelObject", {4});
    ADD_FAILURE() << "a channel record has no JSON form";
  } catch (const NotSerializable& e) {
    EXPECT_EQ(e.typeName(), "Channel");
  }
}

TEST(MockInstrument, OperationsThatDoNothingAnswerByNameWithPythonParameterNames) {
  auto q = openMock("0000c0");
  const Value kw = {{"channel", 1}};
  for (const char* name :
       {"registerChannel", "unregisterChannel", "getDistributionCount", "getDistributionPSecs"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(callByName(*q, name, {}, kw), nullptr);
  }
  EXPECT_EQ(callByName(*q, "autoCalibration"), nullptr);
}

TEST(MockInstrument, SyncHoldsTheCallerForAboutAThirdOfASecond) {
  auto q = openMock("0000c0");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(callByName(*q, "sync"), nullptr);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

TEST(MockInstrument, ReplayInstrumentAnswersWhatTheVirtualEntryCalls) {
  MockLibrary library;
  auto replay = library.createQuolvarVirtual();
  EXPECT_EQ(replay->className(), "QuolvarVirtual");
  for (int channel : replay->getChannelList()) callByName(*replay, "setDeadtime", {channel, 0});
  EXPECT_EQ(replay->getDeadtime(-8), 0);
  EXPECT_EQ(replay->getInvertedChannel(3), -3);
  callByName(*replay, "setReplaySpeed", {1});
  EXPECT_EQ(callByName(*replay, "getReplaySpeed"), 1.0);
  EXPECT_EQ(replay->getConfiguration().at("resolution"), "Standard");
  EXPECT_EQ(mockChannelsOf(*replay).channel(8).channelNumber(), 8);
  EXPECT_THROW(callByName(*replay, "getTestSignal", {0}), Error);
}

}  // namespace
}  // namespace qv::mock
