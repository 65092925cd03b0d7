#include "core/pyhelpers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "core/errors.hpp"

namespace qv {
namespace {

TEST(TextOf, MatchesPythonStr) {
  struct Case {
    Value value;
    std::string str;
    std::string repr;
  };
  const std::vector<Case> cases = {
      {nullptr, "None", "None"},
      {true, "True", "True"},
      {3, "3", "3"},
      {10000000.0, "10000000.0", "10000000.0"},
      {1e-5, "1e-05", "1e-05"},
      {1e16, "1e+16", "1e+16"},
      {INFINITY, "inf", "inf"},
      {NAN, "nan", "nan"},
      {"a", "a", "'a'"},
      {"it's", "it's", "\"it's\""},
      {Value::array({"a", 1}), "['a', 1]", "['a', 1]"},
      {Value::object({{"k", 2}, {"t", nullptr}}), "{'k': 2, 't': None}", "{'k': 2, 't': None}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(textOf(c.value), c.str);
    EXPECT_EQ(reprOf(c.value), c.repr);
    EXPECT_EQ(fmt::format("<{}>", c.value), "<" + c.str + ">");  // log lines use the same text
  }
}

TEST(Truthy, FalseOnlyForEmptyAndZero) {
  for (const Value& v :
       {Value(nullptr), Value(false), Value(0), Value(0.0), Value(""), Value::array(), Value::object()}) {
    EXPECT_FALSE(truthy(v)) << v.dump();
  }
  for (const Value& v :
       {Value(true), Value(-1), Value(0.1), Value("0"), Value::array({0}), Value::object({{"a", 0}})}) {
    EXPECT_TRUE(truthy(v)) << v.dump();
  }
}

TEST(ToInt, ConvertsLikeInt) {
  struct Case {
    Value in;
    std::int64_t out;
  };
  for (const auto& c : std::vector<Case>{
           {7, 7}, {-2.9, -2}, {2.9, 2}, {true, 1}, {" 3 ", 3}, {"-12", -12}, {"+5", 5}, {"1_000", 1000}}) {
    EXPECT_EQ(toInt(c.in), c.out) << c.in.dump();
  }
  for (const Value& bad :
       {Value("3.0"), Value("abc"), Value(""), Value("1__0"), Value(NAN), Value(INFINITY)}) {
    EXPECT_THROW(toInt(bad), ValueError) << bad.dump();
  }
  EXPECT_THROW(toInt(nullptr), TypeError);
  EXPECT_THROW(toInt(Value::array()), TypeError);
  // The 64-bit edges: the largest and smallest numbers convert, the next ones are out of range
  // (never wrapped to a number of the other sign).
  EXPECT_EQ(toInt(Value(9223372036854775807ULL)), INT64_MAX);
  EXPECT_EQ(toInt("-9223372036854775808"), INT64_MIN);
  for (const Value& beyond : {Value(9223372036854775808ULL), Value(UINT64_MAX), Value("9223372036854775808"),
                              Value("-9223372036854775809"), Value(1e19)}) {
    try {
      toInt(beyond);
      ADD_FAILURE() << beyond.dump();
    } catch (const ValueError& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with("integer out of range")) << e.what();
    }
  }
  try {
    toInt("abc");
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "invalid literal for int() with base 10: 'abc'");
  }
}

TEST(ToFloat, ConvertsLikeFloat) {
  struct Case {
    Value in;
    double out;
  };
  for (const auto& c : std::vector<Case>{{3, 3.0},
                                         {" 2.5 ", 2.5},
                                         {"1e3", 1000.0},
                                         {"-.5", -0.5},
                                         {false, 0.0},
                                         {"-inf", -INFINITY},
                                         {"Infinity", INFINITY}}) {
    EXPECT_EQ(toFloat(c.in), c.out) << c.in.dump();
  }
  EXPECT_TRUE(std::isnan(toFloat("nan")));
  for (const Value& bad : {Value("abc"), Value(""), Value("1.2.3"), Value("0x10")}) {
    EXPECT_THROW(toFloat(bad), ValueError) << bad.dump();
  }
  EXPECT_THROW(toFloat(nullptr), TypeError);
}

TEST(PyEqual, NumbersCompareByValueAcrossKinds) {
  EXPECT_TRUE(pyEqual(1, 1.0));
  EXPECT_TRUE(pyEqual(Value::array({1, 2}), Value::array({1.0, 2})));
  EXPECT_TRUE(pyEqual(Value::object({{"a", 1}, {"b", 2}}), Value::object({{"b", 2.0}, {"a", 1}})));
  EXPECT_FALSE(pyEqual(1, "1"));
  EXPECT_FALSE(pyEqual(Value(UINT64_MAX), Value(-1)));  // not the same bits read another way
  EXPECT_FALSE(pyEqual(Value(-1), Value(UINT64_MAX)));
  EXPECT_TRUE(pyEqual(Value(UINT64_MAX), Value(UINT64_MAX)));
  EXPECT_TRUE(pyEqual(Value(std::uint64_t{5}), Value(5)));
  EXPECT_FALSE(pyEqual(Value::array({1}), Value::array({1, 1})));
}

TEST(CutCodePoints, NeverSplitsASequence) {
  EXPECT_EQ(cutCodePoints("abc", 30), "abc");
  EXPECT_EQ(cutCodePoints("h\xc3\xa9llo", 2), "h\xc3\xa9");
  EXPECT_EQ(cutCodePoints("\xf0\x9f\x98\x80x", 1), "\xf0\x9f\x98\x80");
  EXPECT_EQ(cutCodePoints("abc", 0), "");
}

TEST(GetKey, MissingKeyIsQuotedKeyError) {
  const Value m = {{"channels", 1}};
  EXPECT_EQ(getKey(m, "channels"), 1);
  try {
    getKey(m, "id");
    ADD_FAILURE();
  } catch (const KeyError& e) {
    EXPECT_STREQ(e.what(), "'id'");
  }
  EXPECT_THROW(getKey(Value::array(), "id"), KeyError);
}

}  // namespace
}  // namespace qv
