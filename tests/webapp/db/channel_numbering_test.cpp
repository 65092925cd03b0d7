// Channels of an instrument entry in both numbering schemes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "entry_fakes.hpp"
#include "webapp/db/channel.hpp"
#include "webapp/db/quolvar_entry.hpp"
#include "webapp/mock/quolvar_mock.hpp"

namespace qv::db::testing {
namespace {

std::vector<int> range(int first, int last, int step = 1) {
  std::vector<int> out;
  for (int c = first; step > 0 ? c <= last : c >= last; c += step) out.push_back(c);
  return out;
}

std::vector<int> interleaved(int inputs) {
  std::vector<int> out;
  for (int c = 1; c <= inputs; ++c) out.insert(out.end(), {c, -c});
  return out;
}

std::vector<int> numbersOf(QuolvarAll& entry) {
  std::vector<int> out;
  for (Channel* channel : entry.getChannelObjects()) out.push_back(channel->getNumber());
  return out;
}

Channel& channelNumbered(QuolvarAll& entry, int number) {
  for (Channel* channel : entry.getChannelObjects()) {
    if (channel->getNumber() == number) return *channel;
  }
  throw std::logic_error("no channel " + std::to_string(number));
}

TEST(ChannelNumbering, EdgesOrderAndPhysicalChannelsFollowTheScheme) {
  struct Case {
    const char* serial;
    int scheme;
    std::vector<int> rising, falling, order, physical;
  };
  const int zero = lib::QV_CHANNEL_NUMBER_SCHEME_ZERO, one = lib::QV_CHANNEL_NUMBER_SCHEME_ONE;
  const Case cases[] = {
      {"0000c0", zero, range(0, 7), range(8, 15), range(0, 15), range(0, 7)},
      {"0002c0", zero, range(0, 17), range(18, 35), range(0, 35), range(0, 17)},
      {"1000c1", one, range(1, 8), range(-1, -8, -1), interleaved(8), range(1, 8)},
      {"1002c1", one, range(1, 18), range(-1, -18, -1), interleaved(18), range(1, 18)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serial);
    QuolvarEntry entry(mock::mockLibrary(),
                       mock::mockLibrary().createQuolvar(c.serial, lib::Resolution::Standard));
    EXPECT_EQ(entry.getChannelNumberScheme(), c.scheme);
    EXPECT_EQ(entry.getChannelsRisingEdge(), c.rising);
    EXPECT_EQ(entry.getChannelsFallingEdge(), c.falling);
    EXPECT_EQ(numbersOf(entry), c.order);
    EXPECT_EQ(entry.getPhysicalChannels(), c.physical);
    // Every falling edge is virtual and named after its input; every rising edge is its own input.
    for (int rising : c.rising) {
      Channel& channel = channelNumbered(entry, rising);
      EXPECT_FALSE(channel.isVirtual()) << rising;
      EXPECT_EQ(channel.getSettings()["name"], std::to_string(rising));
    }
    for (std::size_t i = 0; i < c.falling.size(); ++i) {
      Channel& channel = channelNumbered(entry, c.falling[i]);
      EXPECT_TRUE(channel.isVirtual()) << c.falling[i];
      EXPECT_EQ(channel.getPhysicalChannel(), c.rising[i]) << c.falling[i];
      EXPECT_EQ(channel.getSettings()["name"], std::to_string(c.rising[i]));
      EXPECT_EQ(channel.getSettings()["virtual"], true);
    }
  }
}

TEST(ChannelNumbering, OddSchemeOneListLeavesTheUnpairedRisingEdgeWithoutAChannel) {
  QuolvarEntry entry(
      mock::mockLibrary(),
      std::make_unique<RecordingInstrument>("ODD0000001", "Quolvar Summit", lib::QV_CHANNEL_NUMBER_SCHEME_ONE,
                                            std::vector<int>{-2, -1, 1, 2, 3}));
  EXPECT_EQ(entry.getChannelsRisingEdge(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(entry.getChannelsFallingEdge(), (std::vector<int>{-1, -2}));
  EXPECT_EQ(numbersOf(entry), (std::vector<int>{1, -1, 2, -2}));
  EXPECT_EQ(entry.getPhysicalChannels(), (std::vector<int>{1, 2}));
}

TEST(ChannelNumbering, NumbersOutsideTheListAreVirtualAndUnused) {
  QuolvarEntry entry(mock::mockLibrary(),
                     mock::mockLibrary().createQuolvar("0000c0", lib::Resolution::Standard));
  Channel outside(entry, 16);
  EXPECT_EQ(outside.getPhysicalChannel(), lib::CHANNEL_UNUSED);
  EXPECT_TRUE(outside.isVirtual());
  EXPECT_EQ(entry.getInvertedChannel(16), lib::CHANNEL_UNUSED);
  EXPECT_EQ(outside.repr(), "Channel 16");
}

TEST(ChannelNumbering, InvertedChannelForSettingsTakesNumbersAndTheirText) {
  QuolvarEntry entry(mock::mockLibrary(),
                     mock::mockLibrary().createQuolvar("0000c0", lib::Resolution::Standard));
  for (const Value& three : {Value(3), Value("3"), Value(" 3 "), Value(3.0)}) {
    EXPECT_EQ(entry.getInvertedChannelForSettings(three), 11) << textOf(three);
  }
  EXPECT_EQ(errorOf([&] { entry.getInvertedChannelForSettings("3.5"); }),
            std::make_pair(std::string("ValueError"),
                           std::string("invalid literal for int() with base 10: '3.5'")));
  // By name the plain operation keeps the library's strict integer.
  EXPECT_EQ(errorOf([&] { callByName(entry, "getInvertedChannel", {"3"}); }).first, "TypeError");
  EXPECT_EQ(callByName(entry, "getChannelNumberSchemeZero"), lib::QV_CHANNEL_NUMBER_SCHEME_ZERO);
  EXPECT_EQ(callByName(entry, "getChannelNumberSchemeOne"), lib::QV_CHANNEL_NUMBER_SCHEME_ONE);
  EXPECT_EQ(callByName(entry, "getUnusedChannel"), lib::CHANNEL_UNUSED);
}

}  // namespace
}  // namespace qv::db::testing
