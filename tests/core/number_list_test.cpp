// Blocks of numbers inside a Value: written byte for byte as the plain list they stand for, and
// read as that list by the Python-like helpers.
#include "core/number_list.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>

#include "core/cbor_wire.hpp"
#include "core/errors.hpp"
#include "core/json_wire.hpp"
#include "core/pyhelpers.hpp"

namespace qv {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

Value plainOf(const std::vector<double>& values) { return Value(values); }
Value plainOf(const std::vector<std::int64_t>& values) { return Value(values); }

TEST(NumberBlock, WritesTheSameBytesAsThePlainList) {
  const std::vector<std::vector<double>> floats = {
      {}, {0.5}, {std::nan(""), kInf, -kInf, -0.0, 0.0, 1e-7, 1e16, 123456789.125, 3.0, -2.5e-308}};
  const std::vector<std::vector<std::int64_t>> integers = {{}, {0}, {kMin, -1, 0, 1, kMax, 1000000}};
  // Each also with its text kept (withWireText): that text is what is written.
  for (const auto& values : floats) {
    const Value plain = plainOf(values);
    for (const Value& block : {floatList(values), withWireText(floatList(values))}) {
      EXPECT_EQ(toWire(block), toWire(plain)) << toWire(plain);
      EXPECT_EQ(toCbor(block), toCbor(plain)) << toWire(plain);
      EXPECT_EQ(plainValue(block).dump(), plain.dump());
    }
  }
  for (const auto& values : integers) {
    const Value plain = plainOf(values);
    for (const Value& block : {integerList(values), withWireText(integerList(values))}) {
      EXPECT_EQ(toWire(block), toWire(plain)) << toWire(plain);
      EXPECT_EQ(toCbor(block), toCbor(plain)) << toWire(plain);
      EXPECT_EQ(plainValue(block), plain);
    }
  }
  const Value kept = withWireText(integerList(std::vector<std::int64_t>{5, 6}));
  ASSERT_TRUE(numberBlock(kept));
  EXPECT_EQ(numberBlock(kept)->size, 2u);
  EXPECT_EQ(numberBlock(kept)->wireText, "[5, 6]");
  EXPECT_EQ(toWire(Value::array({kept, kept})), "[[5, 6], [5, 6]]");
  // The shapes of measurement replies and settings: per-channel lists, a pair, a member.
  const std::vector<std::int64_t> counts = {3, 0, 7};
  const std::vector<double> values = {0.25, std::nan("")};
  const Value blocks = Value::object({{"channels", Value::array({integerList(counts), integerList({})})},
                                      {"pair", Value::array({floatList(values), integerList(counts)})}});
  const Value plain = Value::object({{"channels", Value::array({plainOf(counts), Value::array()})},
                                     {"pair", Value::array({plainOf(values), plainOf(counts)})}});
  EXPECT_EQ(toWire(blocks), toWire(plain));
  EXPECT_EQ(toCbor(blocks), toCbor(plain));
  EXPECT_EQ(toWire(plainValue(blocks)), toWire(plain));
}

TEST(NumberBlock, LargeBlocksWrittenInSlicesKeepTheirText) {
  std::mt19937_64 random(11);
  std::normal_distribution<double> draw(1e6, 1e5);
  std::vector<double> values(200003);
  for (double& d : values) d = draw(random);
  const Value block = floatList(values);
  const std::string single = toWire(plainOf(values), 1);
  for (unsigned workers : {1u, 3u, 4u}) EXPECT_EQ(toWire(block, workers), single) << workers;
  Value rows = Value::array();
  for (int r = 0; r < 8; ++r) rows.push_back(integerList(std::vector<std::int64_t>(5000, r)));
  EXPECT_EQ(toWire(rows, 4), toWire(plainValue(rows), 1));
}

TEST(StepList, WritesAndReadsAsTheFilledList) {
  struct Case {
    std::size_t count;
    std::int64_t step;
  };
  // Large steps wrap past 64 bits as the filled list's products did.
  const Case cases[] = {{0, 5}, {1, 7}, {5, 1}, {4, -3}, {3, kMax}, {4, kMin}, {200003, 1000}};
  for (const Case& c : cases) {
    std::vector<std::int64_t> filled(c.count);
    for (std::size_t i = 0; i < c.count; ++i)
      filled[i] =
          static_cast<std::int64_t>(static_cast<std::uint64_t>(i) * static_cast<std::uint64_t>(c.step));
    const Value steps = stepList(c.count, c.step);
    const Value plain = plainOf(filled);
    SCOPED_TRACE(testing::Message() << c.count << " steps of " << c.step);
    const std::string text = toWire(plain, 1);
    for (unsigned workers : {1u, 4u}) EXPECT_EQ(toWire(steps, workers), text);
    EXPECT_EQ(toWire(Value::object({{"index", steps}})), "{\"index\": " + text + "}");
    EXPECT_EQ(toCbor(steps), toCbor(integerList(filled)));
    EXPECT_EQ(plainValue(steps), plain);
    EXPECT_TRUE(pyEqual(steps, plain));
    const auto view = NumberView::of(steps);
    ASSERT_TRUE(view);
    ASSERT_EQ(view->size(), c.count);
    std::vector<double> numbers(c.count);
    EXPECT_EQ(view->copyNumbers(numbers), c.count);
    if (c.count > 2) {
      EXPECT_EQ(view->at(2), filled[2]);
      EXPECT_EQ(numbers[2], static_cast<double>(filled[2]));
    }
    // Its text is not kept: written anew, it costs less than a kept copy would.
    EXPECT_EQ(withWireText(steps), steps);
  }
  // However many it stands for, it stays two numbers: copies of a settings reply cost nothing.
  EXPECT_EQ(stepList(1'000'000, 1000).get_binary().size(), 16u);
  EXPECT_EQ(typeName(stepList(2, 1)), "list");
  EXPECT_EQ(textOf(stepList(3, 2)), "[0, 2, 4]");
}

TEST(NumberBlock, PythonLikeHelpersSeeTheList) {
  const Value block = integerList(std::vector<std::int64_t>{1, 2});
  EXPECT_EQ(typeName(block), "list");
  EXPECT_EQ(textOf(block), "[1, 2]");
  EXPECT_TRUE(truthy(block));
  EXPECT_FALSE(truthy(floatList({})));
  EXPECT_TRUE(pyEqual(block, Value::array({1.0, 2})));
  EXPECT_TRUE(pyEqual(Value::array({1, 2}), floatList(std::vector<double>{1.0, 2.0})));
  EXPECT_FALSE(pyEqual(block, Value::array({1, 2, 3})));
  EXPECT_FALSE(pyEqual(block, Value(1)));
  // Bytes of any other kind stay what they are: no reply can carry them.
  EXPECT_FALSE(numberBlock(Value::binary({1, 2, 3, 4, 5, 6, 7, 8})));
  EXPECT_THROW(toWire(Value::binary({1, 2})), TypeError);
  EXPECT_EQ(typeName(Value::binary({1})), "bytes");
}

TEST(NumberView, ReadsPlainListsAndBlocksAlike) {
  const Value block = floatList(std::vector<double>{1.5, -2.0});
  const Value plain = Value::array({1, "x", 2.5});
  const auto fromBlock = NumberView::of(block);
  const auto fromPlain = NumberView::of(plain);
  ASSERT_TRUE(fromBlock && fromPlain);
  EXPECT_EQ(fromBlock->size(), 2u);
  EXPECT_EQ(fromBlock->number(1), -2.0);
  EXPECT_EQ(fromBlock->at(0), 1.5);
  EXPECT_EQ(fromPlain->size(), 3u);
  EXPECT_EQ(fromPlain->number(0), 1.0);
  EXPECT_FALSE(fromPlain->number(1)) << "not a number";
  EXPECT_EQ(fromPlain->at(1), "x");
  EXPECT_FALSE(NumberView::of(Value(3)));
  EXPECT_FALSE(NumberView::of(Value::object()));

  // All at once: the place of the first element that is no number, else the size.
  struct Case {
    Value list;
    std::vector<double> numbers;
    std::size_t stop;
  };
  const Case cases[] = {{block, {1.5, -2.0}, 2},
                        {integerList(std::vector<std::int64_t>{7, -1}), {7.0, -1.0}, 2},
                        {Value::array({1, 2.5, true}), {1.0, 2.5}, 2},  // a truth value is no count
                        {plain, {1.0}, 1}};
  for (const Case& c : cases) {
    std::vector<double> out(NumberView::of(c.list)->size(), 0.0);
    EXPECT_EQ(NumberView::of(c.list)->copyNumbers(out), c.stop) << toWire(c.list);
    EXPECT_TRUE(std::equal(c.numbers.begin(), c.numbers.end(), out.begin())) << toWire(c.list);
  }
}

}  // namespace
}  // namespace qv
