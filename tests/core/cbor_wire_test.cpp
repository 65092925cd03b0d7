#include "core/cbor_wire.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>

#include "core/errors.hpp"
#include "tests/support/cbor_reply.hpp"

namespace qv {
namespace {

std::string hex(const std::string& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

TEST(CborWriter, WritesEachKindWithItsShortestHead) {
  struct Case {
    Value value;
    const char* bytes;  // in hexadecimal
  };
  const Case cases[] = {
      {nullptr, "f6"},
      {true, "f5"},
      {false, "f4"},
      {0, "00"},
      {23, "17"},
      {24, "1818"},
      {255, "18ff"},
      {256, "190100"},
      {65536, "1a00010000"},
      {std::int64_t{1} << 32, "1b0000000100000000"},
      {-1, "20"},
      {-25, "3818"},
      {std::numeric_limits<std::int64_t>::min(), "3b7fffffffffffffff"},
      {std::numeric_limits<std::uint64_t>::max(), "1bffffffffffffffff"},
      {1.5, "fb3ff8000000000000"},
      {-0.0, "fb8000000000000000"},
      {std::numeric_limits<double>::infinity(), "fb7ff0000000000000"},
      {"", "60"},
      {"a", "6161"},
      {"caf\xc3\xa9", "65636166c3a9"},
      {"bad\xff", "66626164efbfbd"},   // each bad byte becomes U+FFFD, as in the JSON text
      {"\xe2\x82", "66efbfbdefbfbd"},  // a cut sequence too
      {Value::array(), "80"},
      {Value::array({1, 2.5}), "8201fb4004000000000000"},  // mixed kinds stay a plain array
      {Value::array({"x", nullptr}), "826178f6"},
      {Value::object(), "a0"},
      {Value::object({{"z", 1}, {"a", nullptr}}), "a2617a016161f6"},  // stored order
      // RFC 8746 typed arrays: tag 86 (float64, little endian) and 79 (int64, little endian)
      // over a byte string of 8 bytes per element.
      {Value::array({1.5, -2.0}), "d85650000000000000f83f00000000000000c0"},
      {Value::array({1, -2}), "d84f500100000000000000feffffffffffffff"},
      {Value::array({std::uint64_t{7}}), "d84f480700000000000000"},
      {Value::array({std::numeric_limits<std::uint64_t>::max()}), "811bffffffffffffffff"},  // beyond int64
      {Value::array({Value::array({0.5}), Value::array({3})}),
       "82d85648000000000000e03fd84f480300000000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(toCbor(c.value)), c.bytes) << c.value.dump();
  EXPECT_THROW(toCbor(Value::binary({1, 2})), TypeError);
}

TEST(CborWriter, ADecoderReadsBackTheSameStructure) {
  // Measurement shapes: a list of numbers, a pair of lists (values and error bars), lists per
  // channel, records with nulls; read back by nlohmann's own CBOR reader, tags kept.
  std::mt19937_64 random(5);
  std::normal_distribution<double> value(0, 1e6);
  Value counts = Value::array(), values = Value::array(), errors = Value::array();
  for (int i = 0; i < 1000; ++i) {
    counts.push_back(static_cast<std::int64_t>(random() >> 20) - (std::int64_t{1} << 42));
    values.push_back(value(random));
    errors.push_back(i % 100 == 0 ? std::numeric_limits<double>::quiet_NaN() : value(random));
  }
  const Value reply = Value::object({{"data", Value::array({values, errors})},
                                     {"channels", Value::array({counts, counts})},
                                     {"none", nullptr},
                                     {"mixed", Value::array({1, "two", 3.5})}});
  const std::string bytes = toCbor(reply);
  const Value read = test::readCbor(bytes);
  EXPECT_EQ(read.dump(), reply.dump());  // dump: NaN is not equal to itself, its text is
  EXPECT_TRUE(std::isnan(read["data"][1][0].get<double>()));
}

}  // namespace
}  // namespace qv
