#include "core/pyhelpers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>

#include "core/errors.hpp"
#include "core/number_list.hpp"

namespace qv {
namespace {

void appendRepr(std::string& out, const Value& v, bool quoteText);

void appendQuotedText(std::string& out, const std::string& s) {
  // Python picks double quotes only when the text holds a single quote and no double quote.
  const bool hasSingle = s.find('\'') != std::string::npos;
  const char quote = (hasSingle && s.find('"') == std::string::npos) ? '"' : '\'';
  out += quote;
  for (unsigned char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c == quote) {
          out += '\\';
          out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += quote;
}

void appendRepr(std::string& out, const Value& v, bool quoteText) {
  switch (v.type()) {
    case Value::value_t::null:
      out += "None";
      break;
    case Value::value_t::boolean:
      out += v.get<bool>() ? "True" : "False";
      break;
    case Value::value_t::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      break;
    case Value::value_t::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      break;
    case Value::value_t::number_float:
      appendFloat(out, v.get<double>());
      break;
    case Value::value_t::string:
      if (quoteText) {
        appendQuotedText(out, v.get_ref<const std::string&>());
      } else {
        out += v.get_ref<const std::string&>();
      }
      break;
    case Value::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ", ";
        first = false;
        appendRepr(out, item, true);
      }
      out += ']';
      break;
    }
    case Value::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ", ";
        first = false;
        appendQuotedText(out, it.key());
        out += ": ";
        appendRepr(out, it.value(), true);
      }
      out += '}';
      break;
    }
    default:
      if (const auto block = numberBlock(v)) {
        appendRepr(out, plainList(*block), true);
        break;
      }
      out += "<binary>";
      break;
  }
}

}  // namespace

std::string_view strip(std::string_view s) {
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Decimal integer text with optional sign and single underscores between digits, as int() reads it.
std::optional<std::int64_t> parseDecimal(std::string_view s) {
  const std::string_view s0 = s;
  std::string digits;
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.front() == '_' || s.back() == '_') return std::nullopt;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '_') {
      if (s[i + 1] == '_') return std::nullopt;
      continue;
    }
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    digits += s[i];
  }
  // Read with its sign, so the most negative number fits; beyond 64 bits it is out of range.
  if (negative) digits.insert(digits.begin(), '-');
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::result_out_of_range) throw ValueError("integer out of range: " + std::string(s0));
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string typeName(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      return "NoneType";
    case Value::value_t::boolean:
      return "bool";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
      return "int";
    case Value::value_t::number_float:
      return "float";
    case Value::value_t::string:
      return "str";
    case Value::value_t::array:
      return "list";
    case Value::value_t::object:
      return "dict";
    default:
      return numberBlock(v) ? "list" : "bytes";
  }
}

std::string textOf(const Value& v) {
  std::string out;
  appendRepr(out, v, false);
  return out;
}

std::string reprOf(const Value& v) {
  std::string out;
  appendRepr(out, v, true);
  return out;
}

bool truthy(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      return false;
    case Value::value_t::boolean:
      return v.get<bool>();
    case Value::value_t::number_integer:
      return v.get<std::int64_t>() != 0;
    case Value::value_t::number_unsigned:
      return v.get<std::uint64_t>() != 0;
    case Value::value_t::number_float:
      return v.get<double>() != 0.0;
    case Value::value_t::string:
      return !v.get_ref<const std::string&>().empty();
    case Value::value_t::array:
    case Value::value_t::object:
      return !v.empty();
    default:
      if (const auto block = numberBlock(v)) return block->size != 0;
      return true;
  }
}

std::int64_t toInt(const Value& v) {
  switch (v.type()) {
    case Value::value_t::boolean:
      return v.get<bool>() ? 1 : 0;
    case Value::value_t::number_integer:
      return v.get<std::int64_t>();
    case Value::value_t::number_unsigned: {
      // Numbers from 2^63 on have no 64-bit signed form: out of range, never wrapped.
      const std::uint64_t u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(INT64_MAX))
        throw ValueError("integer out of range: " + std::to_string(u));
      return static_cast<std::int64_t>(u);
    }
    case Value::value_t::number_float: {
      const double d = v.get<double>();
      if (std::isnan(d)) throw ValueError("cannot convert float NaN to integer");
      if (std::isinf(d)) throw ValueError("cannot convert float infinity to integer");
      if (std::fabs(d) >= 9.2e18) throw ValueError("integer out of range: " + floatText(d));
      return static_cast<std::int64_t>(std::trunc(d));
    }
    case Value::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      if (auto parsed = parseDecimal(strip(s))) return *parsed;
      throw ValueError("invalid literal for int() with base 10: " + reprOf(v));
    }
    default:
      throw TypeError("int() argument must be a string, a bytes-like object or a real number, not '" +
                      typeName(v) + "'");
  }
}

double toFloat(const Value& v) {
  switch (v.type()) {
    case Value::value_t::boolean:
      return v.get<bool>() ? 1.0 : 0.0;
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float:
      return v.get<double>();
    case Value::value_t::string: {
      std::string_view s = strip(v.get_ref<const std::string&>());
      std::string_view body = s;
      bool negative = false;
      if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
      }
      const std::string word = lower(body);
      if (word == "inf" || word == "infinity") return negative ? -INFINITY : INFINITY;
      if (word == "nan") return NAN;
      double d = 0;
      std::string cleaned;
      for (std::size_t i = 0; i < body.size(); ++i) {
        // single underscores between digits are allowed, as in Python literals
        if (body[i] == '_' && i > 0 && i + 1 < body.size() &&
            std::isdigit(static_cast<unsigned char>(body[i - 1])) &&
            std::isdigit(static_cast<unsigned char>(body[i + 1]))) {
          continue;
        }
        cleaned += body[i];
      }
      auto [end, ec] = std::from_chars(cleaned.data(), cleaned.data() + cleaned.size(), d);
      if (!cleaned.empty() && ec == std::errc() && end == cleaned.data() + cleaned.size() &&
          (std::isdigit(static_cast<unsigned char>(cleaned.front())) || cleaned.front() == '.')) {
        return negative ? -d : d;
      }
      throw ValueError("could not convert string to float: " + reprOf(v));
    }
    default:
      throw TypeError("float() argument must be a string or a real number, not '" + typeName(v) + "'");
  }
}

bool pyEqual(const Value& a, const Value& b) {
  // A block of numbers is the list it stands for.
  if (const auto block = numberBlock(a)) return pyEqual(plainList(*block), b);
  if (const auto block = numberBlock(b)) return pyEqual(a, plainList(*block));
  if (a.is_number() && b.is_number()) {
    if (a.is_number_float() || b.is_number_float()) return a.get<double>() == b.get<double>();
    // A negative number never equals one of 2^63 and more, whose signed form would wrap.
    const bool aNegative = a.is_number_integer() && !a.is_number_unsigned() && a.get<std::int64_t>() < 0;
    const bool bNegative = b.is_number_integer() && !b.is_number_unsigned() && b.get<std::int64_t>() < 0;
    if (aNegative || bNegative)
      return aNegative && bNegative && a.get<std::int64_t>() == b.get<std::int64_t>();
    return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  }
  if (a.is_boolean() && b.is_number()) return pyEqual(Value(a.get<bool>() ? 1 : 0), b);
  if (a.is_number() && b.is_boolean()) return pyEqual(a, Value(b.get<bool>() ? 1 : 0));
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!pyEqual(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !pyEqual(it.value(), *other)) return false;
    }
    return true;
  }
  return a == b;
}

std::string cutCodePoints(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < text.size() && count < n; ++count) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return std::string(text.substr(0, i));
}

const Value& getKey(const Value& mapping, std::string_view key) {
  if (mapping.is_object()) {
    auto it = mapping.find(key);
    if (it != mapping.end()) return *it;
  }
  throw KeyError(std::string(key));
}

}  // namespace qv
