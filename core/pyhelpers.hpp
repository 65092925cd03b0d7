#pragma once
// Python-like value rules, decided once: text form, truthiness, conversions, equality.
#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/float_text.hpp"
#include "core/value.hpp"

namespace qv {

// Python's type name of a value: NoneType, bool, int, float, str, list, dict.
std::string typeName(const Value& v);

// str(): None, True/False, ['a', 1], {'k': 2}, floats as repr (10000000.0, 1e-05, inf, nan).
std::string textOf(const Value& v);
// repr(): like textOf, but texts are quoted ('a').
std::string reprOf(const Value& v);

// False for null, false, 0, 0.0, "", [] and {}.
bool truthy(const Value& v);

// int(): integers as they are, finite floats cut toward zero, booleans as 1/0, decimal text
// with optional sign and surrounding blanks. ValueError (or TypeError for other kinds) otherwise.
std::int64_t toInt(const Value& v);
// float(): numbers, booleans, or text that reads as one (inf, nan included).
double toFloat(const Value& v);

// Numbers compare by value across int and float (1 == 1.0); containers element-wise.
bool pyEqual(const Value& a, const Value& b);

// The text without surrounding blanks, as str.strip() gives it.
std::string_view strip(std::string_view text);

// The first n code points of a UTF-8 text (never splits a sequence).
std::string cutCodePoints(std::string_view text, std::size_t n);

// mapping[key]: KeyError('key') when absent or when the value is not a mapping.
const Value& getKey(const Value& mapping, std::string_view key);

}  // namespace qv

// Values format as their text form, so a log line builds it only when the line is written:
// logger->debug("{}", value).
template <>
struct fmt::formatter<qv::Value> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const qv::Value& v, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(qv::textOf(v), ctx);
  }
};
