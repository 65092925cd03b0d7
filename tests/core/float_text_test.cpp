#include "core/float_text.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

namespace qv {
namespace {

TEST(FloatText, PythonReprOfTypicalAndEdgeValues) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.5, "1.5"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {123456.789, "123456.789"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {1e-05, "1e-05"},
      {1.25e-07, "1.25e-07"},
      {10000000.0, "10000000.0"},
      {1e15 + 0.5, "1000000000000000.5"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {1e22, "1e+22"},
      {123e200, "1.23e+202"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(floatText(c.value), c.text) << c.text;
}

// Any finite double reads back as itself, with the shortest digits (those of std::to_chars).
TEST(FloatText, RandomBitPatternsRoundTripWithTheShortestDigits) {
  std::mt19937_64 random(20261217);
  auto digitsOf = [](std::string text) {
    const auto e = text.find_first_of("e");
    if (e != std::string::npos) text.erase(e);
    std::string digits;
    for (char c : text)
      if (c >= '0' && c <= '9') digits += c;
    const auto first = digits.find_first_not_of('0');
    digits = first == std::string::npos ? "0" : digits.substr(first);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    return digits;
  };
  std::uniform_real_distribution<double> decade(-6.0, 17.0);
  for (int i = 0; i < 200000; ++i) {
    // Half arbitrary bit patterns (mostly far exponents), half around the positional range.
    const double d = i % 2 ? std::bit_cast<double>(random()) : std::pow(10.0, decade(random));
    if (!std::isfinite(d)) continue;
    const std::string text = floatText(d);
    ASSERT_EQ(std::strtod(text.c_str(), nullptr), d) << text;
    char reference[64];
    const auto end =
        std::to_chars(reference, reference + sizeof reference, d, std::chars_format::scientific).ptr;
    ASSERT_EQ(digitsOf(text), digitsOf(std::string(reference, end))) << text;
  }
}

}  // namespace
}  // namespace qv
