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

// Python's repr laid out independently from std::to_chars' shortest scientific text: the same
// text for any double, the layout rules included.
std::string reprFromToChars(double d) {
  char buf[64];
  const std::string text(buf, std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific).ptr);
  const auto e = text.find('e');
  const bool negative = text[0] == '-';
  std::string digits;
  for (char c : text.substr(0, e))
    if (c >= '0' && c <= '9') digits += c;
  const int exponent = std::stoi(text.substr(e + 1));
  const int count = static_cast<int>(digits.size());
  std::string out = negative ? "-" : "";
  if (exponent < -4 || exponent >= 16) {
    out += digits.substr(0, 1);
    if (count > 1) out.append(".").append(digits, 1);
    const int magnitude = std::abs(exponent);
    return out + (exponent < 0 ? "e-" : "e+") + (magnitude < 10 ? "0" : "") + std::to_string(magnitude);
  }
  if (exponent < 0) return out + "0." + std::string(-exponent - 1, '0') + digits;
  if (exponent >= count - 1) return out + digits + std::string(exponent - (count - 1), '0') + ".0";
  return out + digits.substr(0, exponent + 1) + "." + digits.substr(exponent + 1);
}

TEST(FloatText, SameTextAsAnIndependentLayoutOfTheShortestDigits) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> decade(-7.0, 18.0);
  std::uniform_int_distribution<std::int64_t> whole(-(std::int64_t{1} << 54), std::int64_t{1} << 54);
  for (int i = 0; i < 300000; ++i) {
    double d;
    switch (i % 3) {
      case 0:  // any bit pattern
        d = std::bit_cast<double>(random());
        break;
      case 1:  // positional range and its edges, both signs
        d = (i % 2 ? -1 : 1) * std::pow(10.0, decade(random));
        break;
      default:  // whole numbers, counts and bin edges
        d = static_cast<double>(whole(random) >> (random() % 54));
    }
    if (!std::isfinite(d)) continue;
    ASSERT_EQ(floatText(d), reprFromToChars(d)) << std::bit_cast<std::uint64_t>(d);
  }
}

}  // namespace
}  // namespace qv
