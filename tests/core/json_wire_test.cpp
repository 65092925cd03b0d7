#include "core/json_wire.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/errors.hpp"

namespace qv {
namespace {

TEST(WireWriter, WritesEachKindExactly) {
  struct Case {
    Value value;
    std::string text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {nullptr, "null"},
      {true, "true"},
      {-42, "-42"},
      {std::uint64_t{18446744073709551615ull}, "18446744073709551615"},
      {1.0, "1.0"},
      {123456.0, "123456.0"},
      {-42.0, "-42.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {1e16, "1e+16"},
      {1e-5, "1e-05"},
      {0.0001, "0.0001"},
      {10000000.0, "10000000.0"},
      {123456789012345678.0, "1.2345678901234568e+17"},
      {1.5e300, "1.5e+300"},
      {NAN, "NaN"},
      {inf, "Infinity"},
      {-inf, "-Infinity"},
      {"plain", "\"plain\""},
      {"q\"b\\n\n\t\x01", "\"q\\\"b\\\\n\\n\\t\\u0001\""},
      {"caf\xc3\xa9", "\"caf\\u00e9\""},
      {"\xe2\x82\xac", "\"\\u20ac\""},
      {"\xf0\x9f\x98\x80", "\"\\ud83d\\ude00\""},
      {"bad\xff", "\"bad\\ufffd\""},
      {Value::array(), "[]"},
      {Value::object(), "{}"},
      {Value::array({1, 2.5, "x", nullptr}), "[1, 2.5, \"x\", null]"},
      {Value::object({{"z", 1}, {"a", Value::array({true})}, {"m", Value::object({{"k", NAN}})}}),
       "{\"z\": 1, \"a\": [true], \"m\": {\"k\": NaN}}"},
  };
  for (const auto& c : cases) EXPECT_EQ(toWire(c.value), c.text) << c.text;
}

TEST(WireWriter, FloatsRoundTrip) {
  for (double d : {0.1, 1.0 / 3.0, 2.5e-308, 1.7976931348623157e308, 5e-324, 123.456, -9.87654321e-7}) {
    EXPECT_EQ(std::strtod(toWire(d).c_str(), nullptr), d);
  }
}

TEST(WireWriter, LargeArraysMatchTheSingleWriter) {
  // Large replies are written in slices on several cores; the text must not change, whatever
  // the number of slices, also when some are empty.
  Value numbers = Value::array();
  for (int i = 0; i < 200003; ++i) numbers.push_back(i % 7 == 0 ? Value(i) : Value(i * 0.25 - 3.5));
  std::string expected = "[";
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i) expected += ", ";
    appendWire(expected, numbers[i]);
  }
  expected += "]";
  EXPECT_EQ(toWire(numbers), expected);
  for (unsigned workers : {1u, 3u, 4u}) EXPECT_EQ(toWire(numbers, workers), expected) << workers;
  Value rows = Value::array();
  for (int r = 0; r < 300; ++r) rows.push_back(Value::array({r, 0.5, Value::array()}));
  for (int r = 0; r < 300; ++r) rows[r][2] = Value(std::vector<double>(300, r * 0.1));
  std::string single;
  appendWire(single, rows);
  for (unsigned workers : {1u, 4u}) EXPECT_EQ(toWire(rows, workers), single) << workers;
  const Value few = Value::array({1, "two", Value::object({{"k", 3.5}})});
  EXPECT_EQ(toWire(few, 3), "[1, \"two\", {\"k\": 3.5}]");
}

TEST(WireWriter, AppendsAfterWhatIsThere) {
  // The text grows in place: what was there stays, long texts and escapes included.
  std::string out = "prefix ";
  const std::string longText(5000, 'x');
  appendWire(out, Value::array({longText, "\xf0\x9f\x98\x80\n", 1e-7}));
  EXPECT_EQ(out, "prefix [\"" + longText + "\", \"\\ud83d\\ude00\\n\", 1e-07]");
}

TEST(JsonReader, ReadsWhatPythonReads) {
  struct Case {
    std::string text;
    Value value;
  };
  const std::vector<Case> cases = {
      {"{\"method\": \"m\", \"params\": {\"args\": [1, 2.5], \"kwargs\": {}}}",
       Value::object({{"method", "m"}, {"params", {{"args", {1, 2.5}}, {"kwargs", Value::object()}}}})},
      {" [true, false, null] ", Value::array({true, false, nullptr})},
      {"\"\\u00e9\\ud83d\\ude00\\n\"", "\xc3\xa9\xf0\x9f\x98\x80\n"},
      {"{\"b\": 1, \"a\": 2, \"b\": 3}", Value::object({{"b", 3}, {"a", 2}})},
      {"-0", 0},
      {"1E2", 100.0},
      {"-Infinity", -std::numeric_limits<double>::infinity()},
  };
  for (const auto& c : cases) EXPECT_EQ(parseJson(c.text), c.value) << c.text;
  EXPECT_TRUE(std::isnan(parseJson("[NaN]")[0].get<double>()));
  EXPECT_TRUE(parseJson("1.0").is_number_float());
  EXPECT_TRUE(parseJson("1").is_number_integer());
}

TEST(JsonReader, LargeObjectsKeepFirstPlacesAndLastValues) {
  std::string text = "{";
  for (int i = 0; i < 1000; ++i) text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
  text += "\"k3\": \"again\", \"k999\": null, \"new\": 1}";
  const Value v = parseJson(text);
  ASSERT_EQ(v.size(), 1001u);
  auto it = v.begin();
  EXPECT_EQ(it.key(), "k0");
  std::advance(it, 3);
  EXPECT_EQ(it.key(), "k3");
  EXPECT_EQ(it.value(), "again");
  EXPECT_EQ(v["k999"], nullptr);
  EXPECT_EQ((--v.end()).key(), "new");
}

TEST(JsonReader, KeepingBuildsOnlyTheNamedTopLevelMembers) {
  const Value v = parseJsonKeeping(
      R"({"id": [1, {"deep": 2}], "method": "a", "params": {"x": 1}, "method": "b"})", {"method", "params"});
  EXPECT_EQ(v, Value::parse(R"({"method": "b", "params": {"x": 1}})"));
  // What is dropped is still read: bad text there is refused as anywhere else.
  EXPECT_THROW(parseJsonKeeping(R"({"id": [1, }, "method": "a"})", {"method"}), ValueError);
  EXPECT_EQ(parseJsonKeeping("[1, 2]", {"method"}), Value::parse("[1, 2]"));
  // Named members inside a dropped one are dropped with it, and what follows is built again.
  EXPECT_EQ(
      parseJsonKeeping(R"({"x": {"method": "inner", "l": [{"params": 1}]}, "method": "a", "params": [2]})",
                       {"method", "params"}),
      Value::parse(R"({"method": "a", "params": [2]})"));
  EXPECT_THROW(parseJsonKeeping(R"({"x": {"a": {"b": [1, ]}}, "method": "a"})", {"method"}), ValueError);
}

TEST(JsonReader, NumbersBeyondTheirKindKeepTheirSizeAndSign) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string text;
    Value value;
  };
  const std::vector<Case> cases = {
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", 9223372036854775808ULL},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", 18446744073709551616.0},  // beyond 64 bits: the nearest float
      {"-9223372036854775809", -9223372036854775809.0},
      {"1e400", inf},
      {"-1.5E+309", -inf},
      {"1" + std::string(400, '0'), inf},
      {"-1" + std::string(400, '0'), -inf},
      {"0.000001e999999999999999999999", inf},
      {"1e-400", 0.0},
      {"123456e-400", 0.0},
  };
  for (const auto& c : cases) {
    const Value v = parseJson(c.text);
    EXPECT_EQ(v, c.value) << c.text;
    EXPECT_EQ(v.type(), c.value.type()) << c.text;
  }
  EXPECT_TRUE(std::signbit(parseJson("-1e-400").get<double>()));
  EXPECT_EQ(toWire(parseJson("[1e999, -1e999]")), "[Infinity, -Infinity]");
}

TEST(JsonReader, TextMustBeUtf8) {
  EXPECT_EQ(parseJson("\"caf\xc3\xa9 \xf0\x9f\x98\x80 \xef\xbf\xbf\""),
            "caf\xc3\xa9 \xf0\x9f\x98\x80 \xef\xbf\xbf");
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"\"caf\xe9\"", "'utf-8' codec can't decode byte 0xe9 in position 4: invalid continuation byte"},
      {"\"caf\xc3", "'utf-8' codec can't decode byte 0xc3 in position 4: unexpected end of data"},
      {"\"\xe9t\xe9\"", "'utf-8' codec can't decode byte 0xe9 in position 1: invalid continuation byte"},
      {"\"\xff\"", "'utf-8' codec can't decode byte 0xff in position 1: invalid start byte"},
      {"\"\x80\"", "'utf-8' codec can't decode byte 0x80 in position 1: invalid start byte"},
      {"\"\xc0\xaf\"", "'utf-8' codec can't decode byte 0xc0 in position 1: invalid start byte"},  // overlong
      {"\"\xe0\x80\xaf\"", "'utf-8' codec can't decode byte 0xe0 in position 1: invalid continuation byte"},
      {"\"\xed\xa0\x80\"",
       "'utf-8' codec can't decode byte 0xed in position 1: invalid continuation byte"},  // surrogate
      {"\"\xf4\x90\x80\x80\"",
       "'utf-8' codec can't decode byte 0xf4 in position 1: invalid continuation byte"},
      {"{\"k\xff\": 1}", "'utf-8' codec can't decode byte 0xff in position 3: invalid start byte"},
  };
  for (const auto& c : cases) {
    try {
      parseJson(c.text);
      ADD_FAILURE() << c.message;
    } catch (const ValueError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST(JsonReader, RefusesMalformedText) {
  for (const char* text : {"", "{", "[1,]", "{\"a\" 1}", "{'a': 1}", "tru", "01", "\"a\x01\"", "[1] x", "nan",
                           "\"\\x\"", "{\"a\":1,}"}) {
    EXPECT_THROW(parseJson(text), ValueError) << text;
  }
  EXPECT_THROW(parseJson(std::string(10000, '[')), ValueError);
}

TEST(JsonSerial, WritesIsoDates) {
  EXPECT_EQ(jsonSerial(Date{2026, 1, 5}), "2026-01-05");
  EXPECT_EQ(jsonSerial(DateTime{{2026, 12, 17}, 9, 5, 3}), "2026-12-17T09:05:03");
  EXPECT_EQ(jsonSerial(DateTime{{2026, 12, 17}, 9, 5, 3, 42, true, -90}), "2026-12-17T09:05:03.000042-01:30");
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

TEST(Discard, EmptiesNestedValues) {
  Value v = {{"rows", Value::array({Value::array({1, 2}), Value::object({{"k", "text"}})})}, {"n", 1.5}};
  discard(v);
  EXPECT_EQ(v, Value::object());
  Value scalar = 3;
  discard(scalar);
  EXPECT_EQ(scalar, 3);
}

}  // namespace
}  // namespace qv
