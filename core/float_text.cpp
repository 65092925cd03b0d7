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
[[gnu::always_inline]] inline int digitCount(std::uint64_t n) {
  const int guess = ((64 - std::countl_zero(n | 1)) * 1233) >> 12;
  return guess + (n >= kPow10[guess]);
}

[[gnu::always_inline]] inline void writePair(char* p, std::uint32_t pair) {
  std::memcpy(p, kDigitPairs + 2 * pair, 2);
}

// Exactly eight digits of n < 10^8: two independent halves of four, so the divisions overlap.
[[gnu::always_inline]] inline void writeEight(char* p, std::uint32_t n) {
  const std::uint32_t high = n / 10000, low = n % 10000;
  writePair(p, high / 100);
  writePair(p + 2, high % 100);
  writePair(p + 4, low / 100);
  writePair(p + 6, low % 100);
}

// The `count` digits of n < 10^9, from the end.
[[gnu::always_inline]] inline void writeShort(char* p, std::uint32_t n, int count) {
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

// The decimal digits of n (a significand: at most 17 digits), exactly `count` of them. Full
// 17-digit significands (most measured values) take the straight road: one digit, then 8 + 8.
[[gnu::always_inline]] inline void writeDigits(char* p, std::uint64_t n, int count) {
  if (count <= 8) return writeShort(p, static_cast<std::uint32_t>(n), count);
  const auto high = static_cast<std::uint32_t>(n / 100000000);
  writeEight(p + count - 8, static_cast<std::uint32_t>(n % 100000000));
  if (count == 17) {
    *p = static_cast<char>('0' + high / 100000000);
    writeEight(p + 1, high % 100000000);
    return;
  }
  writeShort(p, high, count - 8);
}

// Moves the 16 bytes at p one place to the right (reads and writes whole words: p[16] and what
// lies before p + 17 must be room of the caller's).
[[gnu::always_inline]] inline void shiftRight16(char* p) {
  std::uint64_t a, b;
  std::memcpy(&a, p, 8);
  std::memcpy(&b, p + 8, 8);
  std::memcpy(p + 1, &a, 8);
  std::memcpy(p + 9, &b, 8);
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
  // (A cast, not std::trunc: without SSE4.1 that is a library call per number.)
  if (d < 1e16 && static_cast<double>(static_cast<std::int64_t>(d)) == d) {
    const auto whole = static_cast<std::uint64_t>(d);
    const int count = whole == 0 ? 1 : digitCount(whole);
    writeDigits(p, whole, count);
    p += count;
    *p++ = '.';
    *p++ = '0';
    return p;
  }
  // Shortest round-trip significand (no trailing zeros) and decimal exponent: d = n × 10^e.
  // The digits go straight to their place; the point is made room for by moving the digits after
  // it one place to the right.
  const auto decimal = jkj::dragonbox::to_decimal(d);
  const int count = digitCount(decimal.significand);
  const int exponent = count - 1 + decimal.exponent;  // of the first digit
  if (exponent < -4 || exponent >= 16) {              // d.ddde±XX
    writeDigits(p + 1, decimal.significand, count);
    p[0] = p[1];
    if (count == 1) return writeExponent(p + 1, exponent);
    p[1] = '.';
    return writeExponent(p + count + 1, exponent);
  }
  if (exponent < 0) {  // 0.000ddd
    *p++ = '0';
    *p++ = '.';
    p = std::fill_n(p, -exponent - 1, '0');
    writeDigits(p, decimal.significand, count);
    return p + count;
  }
  if (exponent >= count - 1) {  // ddd000.0 (only reached from 10^16 upwards, kept for safety)
    writeDigits(p, decimal.significand, count);
    p = std::fill_n(p + count, exponent - (count - 1), '0');
    *p++ = '.';
    *p++ = '0';
    return p;
  }
  writeDigits(p, decimal.significand, count);  // ddd.ddd: at most 16 digits after the point
  shiftRight16(p + exponent + 1);
  p[exponent + 1] = '.';
  return p + count + 1;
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
