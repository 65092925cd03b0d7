// Reads JSON text the way Python's json.loads does.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "core/errors.hpp"
#include "core/json_wire.hpp"
#include "core/members.hpp"

namespace qv {

namespace {

class Reader {
 public:
  Reader(std::string_view text, std::size_t maxValues, std::initializer_list<std::string_view> keep = {})
      : s_(text), maxValues_(maxValues), keep_(keep) {}

  Value document() {
    Value v = value(0);
    skipBlank();
    if (i_ != s_.size()) fail("Extra data");
    return v;
  }

 private:
  static constexpr int kMaxDepth = 512;

  [[noreturn]] void fail(const char* what) const {
    // line and column like Python's decoder
    std::size_t line = 1, col = 1;
    for (std::size_t k = 0; k < i_ && k < s_.size(); ++k) {
      if (s_[k] == '\n') {
        ++line;
        col = 1;
      } else {
        ++col;
      }
    }
    throw ValueError(fmt::format("{}: line {} column {} (char {})", what, line, col, i_));
  }

  void skipBlank() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  bool consume(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  Value value(int depth) {
    if (depth > kMaxDepth) fail("Nesting too deep");
    if (++values_ > maxValues_)
      throw ValueError(fmt::format("The document holds more than {} values", maxValues_));
    skipBlank();
    if (i_ >= s_.size()) fail("Expecting value");
    switch (s_[i_]) {
      case '{':
        return object(depth);
      case '[':
        return array(depth);
      case '"':
        return Value(string());
      case 'n':
        if (consume("null")) return nullptr;
        break;
      case 't':
        if (consume("true")) return true;
        break;
      case 'f':
        if (consume("false")) return false;
        break;
      case 'N':
        if (consume("NaN")) return NAN;
        break;
      case 'I':
        if (consume("Infinity")) return INFINITY;
        break;
      default:
        return number();
    }
    fail("Expecting value");
  }

  Value object(int depth) {
    ++i_;
    Members members;
    skipBlank();
    if (i_ < s_.size() && s_[i_] == '}') {
      ++i_;
      return Value::object();
    }
    while (true) {
      skipBlank();
      if (i_ >= s_.size() || s_[i_] != '"') fail("Expecting property name enclosed in double quotes");
      std::string key = string();
      skipBlank();
      if (i_ >= s_.size() || s_[i_] != ':') fail("Expecting ':' delimiter");
      ++i_;
      if (depth == 0 && !kept(key)) {
        // Read and checked, never built: a member nobody reads costs no memory however large.
        dropping_ = true;
        value(depth + 1);
        dropping_ = false;
      } else if (dropping_) {
        value(depth + 1);
      } else {
        members.add(std::move(key), value(depth + 1));
      }
      skipBlank();
      if (i_ < s_.size() && s_[i_] == ',') {
        ++i_;
        continue;
      }
      if (i_ < s_.size() && s_[i_] == '}') {
        ++i_;
        return members.take();
      }
      fail("Expecting ',' delimiter");
    }
  }

  Value array(int depth) {
    ++i_;
    Value out = Value::array();
    skipBlank();
    if (i_ < s_.size() && s_[i_] == ']') {
      ++i_;
      return out;
    }
    while (true) {
      Value item = value(depth + 1);
      if (!dropping_) out.push_back(std::move(item));
      skipBlank();
      if (i_ < s_.size() && s_[i_] == ',') {
        ++i_;
        continue;
      }
      if (i_ < s_.size() && s_[i_] == ']') {
        ++i_;
        return out;
      }
      fail("Expecting ',' delimiter");
    }
  }

  Value number() {
    const std::size_t start = i_;
    if (consume("-Infinity")) return -INFINITY;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    if (i_ >= s_.size() || !isDigit(s_[i_])) {
      i_ = start;
      fail("Expecting value");
    }
    if (s_[i_] == '0') {
      ++i_;
    } else {
      while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
    }
    bool isFloat = false;
    if (i_ + 1 < s_.size() && s_[i_] == '.' && isDigit(s_[i_ + 1])) {
      isFloat = true;
      i_ += 2;
      while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      std::size_t k = i_ + 1;
      if (k < s_.size() && (s_[k] == '+' || s_[k] == '-')) ++k;
      if (k < s_.size() && isDigit(s_[k])) {
        isFloat = true;
        i_ = k;
        while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
      }
    }
    const char* first = s_.data() + start;
    const char* last = s_.data() + i_;
    if (!isFloat) {
      std::int64_t n = 0;
      if (auto r = std::from_chars(first, last, n); r.ec == std::errc()) return n;
      std::uint64_t u = 0;
      if (auto r = std::from_chars(first, last, u); r.ec == std::errc()) return u;
      // larger integers than 64 bits: kept as the nearest float
    }
    double d = 0;
    if (std::from_chars(first, last, d).ec == std::errc::result_out_of_range)
      return beyondDouble(first, last);
    return d;
  }

  // A number whose magnitude no double holds: ±Infinity when it is too large, ±0.0 when too
  // small, as Python's float() reads it (from_chars leaves the value unset).
  static double beyondDouble(const char* first, const char* last) {
    const bool negative = *first == '-';
    if (negative) ++first;
    // The decimal exponent of the first significant digit: digits before the point, less the
    // zeros that lead after it, plus the written exponent (saturated, it may be very long).
    std::int64_t magnitude = 0;
    bool significant = false;
    const char* p = first;
    for (; p < last && isDigit(*p); ++p) {
      if (*p != '0') significant = true;
      if (significant) ++magnitude;
    }
    if (p < last && *p == '.') {
      for (++p; p < last && isDigit(*p) && !significant; ++p) {
        if (*p != '0')
          significant = true;
        else
          --magnitude;
      }
      while (p < last && isDigit(*p)) ++p;
    }
    if (p < last && (*p == 'e' || *p == 'E')) {
      ++p;
      const bool down = p < last && *p == '-';
      if (p < last && (*p == '+' || *p == '-')) ++p;
      std::int64_t written = 0;
      for (; p < last; ++p) written = std::min<std::int64_t>(written * 10 + (*p - '0'), INT32_MAX);
      magnitude += down ? -written : written;
    }
    const double out = magnitude > 0 ? INFINITY : 0.0;
    return negative ? -out : out;
  }

  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  // The length of the well-formed UTF-8 sequence at i_ (no overlong forms, surrogates or code
  // points beyond U+10FFFF): text that is not UTF-8 is refused, never stored mangled.
  std::size_t utf8Sequence() const {
    const auto lead = static_cast<unsigned char>(s_[i_]);
    std::size_t more = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      more = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      more = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      more = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      failUtf8(lead, "invalid start byte");
    }
    for (std::size_t k = 1; k <= more; ++k) {
      if (i_ + k >= s_.size()) failUtf8(lead, "unexpected end of data");
      const auto c = static_cast<unsigned char>(s_[i_ + k]);
      if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF))
        failUtf8(lead, "invalid continuation byte");
    }
    return more + 1;
  }

  [[noreturn]] void failUtf8(unsigned char lead, const char* why) const {
    throw ValueError(
        fmt::format("'utf-8' codec can't decode byte 0x{:02x} in position {}: {}", lead, i_, why));
  }

  unsigned hex4() {
    if (i_ + 4 > s_.size()) fail("Invalid \\uXXXX escape");
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= unsigned(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= unsigned(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= unsigned(c - 'A' + 10);
      else
        fail("Invalid \\uXXXX escape");
    }
    return v;
  }

  static void appendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  std::string string() {
    ++i_;  // opening quote
    std::string out;
    while (true) {
      const std::size_t runStart = i_;
      while (i_ < s_.size()) {
        const auto c = static_cast<unsigned char>(s_[i_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        i_ += c < 0x80 ? 1 : utf8Sequence();
      }
      out.append(s_.data() + runStart, i_ - runStart);
      if (i_ >= s_.size()) fail("Unterminated string starting at");
      const char c = s_[i_++];
      if (c == '"') return out;
      if (c != '\\') {
        --i_;
        fail("Invalid control character at");
      }
      if (i_ >= s_.size()) fail("Unterminated string starting at");
      const char e = s_[i_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          unsigned cp = hex4();
          if (cp >= 0xD800 && cp < 0xDC00 && s_.substr(i_, 2) == "\\u") {
            const std::size_t save = i_;
            i_ += 2;
            const unsigned low = hex4();
            if (low >= 0xDC00 && low < 0xE000) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
              i_ = save;
            }
          }
          if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;  // a lone surrogate has no UTF-8 form
          appendUtf8(out, cp);
          break;
        }
        default:
          i_ -= 2;
          fail("Invalid \\escape");
      }
    }
  }

  bool kept(std::string_view key) const {
    return keep_.size() == 0 || std::find(keep_.begin(), keep_.end(), key) != keep_.end();
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::size_t maxValues_;
  std::size_t values_ = 0;
  std::initializer_list<std::string_view> keep_;
  bool dropping_ = false;  // inside a member that is not kept
};

}  // namespace

Value parseJson(std::string_view text) { return Reader(text, SIZE_MAX).document(); }

Value parseJson(std::string_view text, std::size_t maxValues) { return Reader(text, maxValues).document(); }

Value parseJsonKeeping(std::string_view text, std::initializer_list<std::string_view> keep) {
  return Reader(text, SIZE_MAX, keep).document();
}

}  // namespace qv
