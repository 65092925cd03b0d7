#include "core/float_text.hpp"

#include <dragonbox/dragonbox.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace qv {
namespace {

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

constexpr std::uint64_t kPow10[20] = {1ull,
                                      10ull,
                                      100ull,
                                      1000ull,
                                      10000ull,
                                      100000ull,
                                      1000000ull,
                                      10000000ull,
                                      100000000ull,
                                      1000000000ull,
                                      10000000000ull,
                                      100000000000ull,
                                      1000000000000ull,
                                      10000000000000ull,
                                      100000000000000ull,
                                      1000000000000000ull,
                                      10000000000000000ull,
                                      100000000000000000ull,
                                      1000000000000000000ull,
                                      10000000000000000000ull};

// Digits of n: from its bit length (log10(2) ~ 1233 / 4096), corrected by one comparison.
int digitCount(std::uint64_t n) {
  const int guess = ((64 - std::countl_zero(n | 1)) * 1233) >> 12;
  return guess + (n >= kPow10[guess]);
}

void writePair(char* p, std::uint32_t pair) { std::memcpy(p, kDigitPairs + 2 * pair, 2); }

// Exactly eight digits of n < 10^8: two independent halves of four, so the divisions overlap.
void writeEight(char* p, std::uint32_t n) {
  const std::uint32_t high = n / 10000, low = n % 10000;
  writePair(p, high / 100);
  writePair(p + 2, high % 100);
  writePair(p + 4, low / 100);
  writePair(p + 6, low % 100);
}

// The `count` digits of n < 10^9, from the end.
void writeShort(char* p, std::uint32_t n, int count) {
  char* q = p + count;
  while (n >= 100) {
    q -= 2;
    writePair(q, n % 100);
    n /= 100;
  }
  if (n >= 10) {
    writePair(q - 2, n);
  } else {
    q[-1] = static_cast<char>('0' + n);
  }
}

// The decimal digits of n (a significand: at most 17 digits), exactly `count` of them.
void writeDigits(char* p, std::uint64_t n, int count) {
  if (count <= 8) return writeShort(p, static_cast<std::uint32_t>(n), count);
  writeShort(p, static_cast<std::uint32_t>(n / 100000000), count - 8);
  writeEight(p + count - 8, static_cast<std::uint32_t>(n % 100000000));
}

char* writeExponent(char* p, int exponent) {
  *p++ = 'e';
  *p++ = exponent < 0 ? '-' : '+';
  const int magnitude = std::abs(exponent);
  if (magnitude >= 100) *p++ = static_cast<char>('0' + magnitude / 100);
  std::memcpy(p, kDigitPairs + 2 * (magnitude % 100), 2);
  return p + 2;
}

}  // namespace

char* writeFloat(char* p, double d) {
  if (std::isnan(d)) return std::copy_n("nan", 3, p);
  if (std::isinf(d)) return d < 0 ? std::copy_n("-inf", 4, p) : std::copy_n("inf", 3, p);
  if (std::signbit(d)) {
    *p++ = '-';
    d = -d;
  }
  // Whole numbers below 10^16 (counts, bin edges in picoseconds) are their own shortest form.
  if (d == std::trunc(d) && d < 1e16) {
    p = std::to_chars(p, p + kMaxFloatText, static_cast<std::int64_t>(d)).ptr;
    *p++ = '.';
    *p++ = '0';
    return p;
  }
  // Shortest round-trip significand (no trailing zeros) and decimal exponent: d = n × 10^e.
  const auto decimal = jkj::dragonbox::to_decimal(d);
  char digits[20];
  const int count = digitCount(decimal.significand);
  writeDigits(digits, decimal.significand, count);
  const int exponent = count - 1 + decimal.exponent;  // of the first digit
  if (exponent < -4 || exponent >= 16) {              // d.ddde±XX
    *p++ = digits[0];
    if (count > 1) {
      *p++ = '.';
      p = std::copy_n(digits + 1, count - 1, p);
    }
    return writeExponent(p, exponent);
  }
  if (exponent < 0) {  // 0.000ddd
    *p++ = '0';
    *p++ = '.';
    p = std::fill_n(p, -exponent - 1, '0');
    return std::copy_n(digits, count, p);
  }
  if (exponent >= count - 1) {  // ddd000.0 (only reached from 10^16 upwards, kept for safety)
    p = std::copy_n(digits, count, p);
    p = std::fill_n(p, exponent - (count - 1), '0');
    *p++ = '.';
    *p++ = '0';
    return p;
  }
  p = std::copy_n(digits, exponent + 1, p);  // ddd.ddd
  *p++ = '.';
  return std::copy_n(digits + exponent + 1, count - exponent - 1, p);
}

void appendFloat(std::string& out, double d) {
  char buf[kMaxFloatText];
  out.append(buf, static_cast<std::size_t>(writeFloat(buf, d) - buf));
}

std::string floatText(double d) {
  std::string out;
  appendFloat(out, d);
  return out;
}

}  // namespace qv
