#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>
#include <vector>

#include "core/errors.hpp"
#include "core/json_wire.hpp"
#include "core/pyhelpers.hpp"
namespace qv {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendU16(std::string& out, unsigned unit) {
  const char esc[6] = {'\\',
                       'u',
                       kHex[(unit >> 12) & 0xF],
                       kHex[(unit >> 8) & 0xF],
                       kHex[(unit >> 4) & 0xF],
                       kHex[unit & 0xF]};
  out.append(esc, 6);
}

// Length and code point of the UTF-8 sequence at s[i]; 0 when it is not a valid sequence.
std::size_t decodeUtf8(std::string_view s, std::size_t i, unsigned& cp) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (c >= 0xF5 || len == 0 || i + len > s.size()) return 0;
  cp = c & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// True when one of the eight bytes needs escaping: a control character, '"', '\\', DEL or
// anything beyond ASCII.
bool needsEscape(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  const auto hasZero = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
  const std::uint64_t control = (w - ones * 0x20) & ~w & highs;  // bytes below 0x20
  return (control | hasZero(w ^ (ones * '"')) | hasZero(w ^ (ones * '\\')) | hasZero(w ^ (ones * 0x7F)) |
          (w & highs)) != 0;
}

bool isPlain(std::string_view s) {
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (needsEscape(w)) return false;
  }
  for (; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') return false;
  }
  return true;
}

void appendString(std::string& out, std::string_view s) {
  if (isPlain(s)) {  // most texts and member names: one copy between the quotes
    const std::size_t at = out.size();
    out.resize(at + s.size() + 2);
    char* p = out.data() + at;
    *p = '"';
    std::memcpy(p + 1, s.data(), s.size());
    p[s.size() + 1] = '"';
    return;
  }
  out += '"';
  std::size_t run = 0;  // start of the pending run of plain ASCII
  for (std::size_t i = 0; i < s.size();) {
    if (i + 8 <= s.size()) {  // plain text moves eight bytes at a time
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if (!needsEscape(w)) {
        i += 8;
        continue;
      }
    }
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(s.data() + run, i - run);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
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
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          appendU16(out, c);
      }
      ++i;
    } else {
      unsigned cp = 0;
      std::size_t len = decodeUtf8(s, i, cp);
      if (len == 0) {  // not UTF-8: the replacement character, as a lenient decoder gives
        cp = 0xFFFD;
        len = 1;
      }
      if (cp >= 0x10000) {
        cp -= 0x10000;
        appendU16(out, 0xD800 + (cp >> 10));
        appendU16(out, 0xDC00 + (cp & 0x3FF));
      } else {
        appendU16(out, cp);
      }
      i += len;
    }
    run = i;
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

// Writes a number at p (at most kMaxNumberText characters) and returns the end.
constexpr int kMaxNumberText = kMaxFloatText;
char* writeNumber(char* p, const Value& v) {
  switch (v.type()) {
    case Value::value_t::number_integer:
      return std::to_chars(p, p + kMaxNumberText, *v.get_ptr<const std::int64_t*>()).ptr;
    case Value::value_t::number_unsigned:
      return std::to_chars(p, p + kMaxNumberText, *v.get_ptr<const std::uint64_t*>()).ptr;
    default: {
      const double d = *v.get_ptr<const double*>();
      if (std::isnan(d)) return std::copy_n("NaN", 3, p);
      if (std::isinf(d)) return d < 0 ? std::copy_n("-Infinity", 9, p) : std::copy_n("Infinity", 8, p);
      return writeFloat(p, d);
    }
  }
}

void appendNumber(std::string& out, const Value& v) {
  char buf[kMaxNumberText];
  out.append(buf, static_cast<std::size_t>(writeNumber(buf, v) - buf));
}

// Arrays of numbers are the bulk of large replies: their elements go through a stack buffer
// that is appended in blocks. Writes elements [begin, end) with their separators.
void appendElements(std::string& out, const Value::array_t& items, std::size_t begin, std::size_t end) {
  char buf[4096];
  char* p = buf;
  bool first = true;
  for (std::size_t i = begin; i < end; ++i) {
    const Value& item = items[i];
    if (item.is_number()) {
      if (p > buf + sizeof buf - kMaxNumberText - 2) {
        out.append(buf, static_cast<std::size_t>(p - buf));
        p = buf;
      }
      if (!first) {
        *p++ = ',';
        *p++ = ' ';
      }
      p = writeNumber(p, item);
    } else {
      out.append(buf, static_cast<std::size_t>(p - buf));
      p = buf;
      if (!first) out.append(", ", 2);
      appendWire(out, item);
    }
    first = false;
  }
  out.append(buf, static_cast<std::size_t>(p - buf));
}

void appendArray(std::string& out, const Value& v) {
  const auto& items = v.get_ref<const Value::array_t&>();
  out += '[';
  appendElements(out, items, 0, items.size());
  out += ']';
}

// Member names that are numbers, booleans or null are written as their JSON text in quotes;
// ordered_json keys are always texts already.
}  // namespace

void appendWire(std::string& out, const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      out += "null";
      break;
    case Value::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      break;
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float:
      appendNumber(out, v);
      break;
    case Value::value_t::string:
      appendString(out, v.get_ref<const std::string&>());
      break;
    case Value::value_t::array:
      appendArray(out, v);
      break;
    case Value::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.append(", ", 2);
        first = false;
        appendString(out, it.key());
        out.append(": ", 2);
        appendWire(out, it.value());
      }
      out += '}';
      break;
    }
    default:
      throw TypeError("Object of type bytes is not JSON serializable");
  }
}

namespace {

// Elements (numbers, or rows of numbers) in a reply array from which the writer splits the work
// over several cores: below it, threads cost more than they save.
constexpr std::size_t kParallelWeight = 1 << 16;

std::size_t weight(const Value& v) {
  if (!v.is_array() || v.empty()) return 0;
  const Value& first = v.front();
  return v.size() * (first.is_array() || first.is_object() ? std::max<std::size_t>(1, first.size()) : 1);
}

// Writes the elements of a large array in contiguous slices, one per thread, then joins them.
// The loop thread is held for a fraction of the time a single writer would need.
void appendLargeArray(std::string& out, const Value& v, unsigned workers) {
  const auto& items = v.get_ref<const Value::array_t&>();
  const std::size_t n = items.size();
  // The first slice goes straight into the reply, the others into their own buffers.
  std::vector<std::string> parts(workers);
  std::vector<std::exception_ptr> errors(workers);
  auto writeSlice = [&](unsigned w) {
    try {
      const std::size_t first = n * w / workers, last = n * (w + 1) / workers;
      std::string& part = w == 0 ? out : parts[w];
      part.reserve(part.size() + (w == 0 ? n : last - first) * 20);
      appendElements(part, items, first, last);
    } catch (...) {
      errors[w] = std::current_exception();
    }
  };
  out += '[';
  std::vector<std::thread> threads;
  threads.reserve(workers);
  for (unsigned w = 1; w < workers; ++w) {
    try {
      threads.emplace_back(writeSlice, w);
    } catch (const std::system_error&) {
      writeSlice(w);  // no thread to be had: this slice is written here
    }
  }
  writeSlice(0);
  for (auto& t : threads) t.join();
  for (auto& e : errors) {
    if (e) std::rethrow_exception(e);
  }
  for (unsigned w = 1; w < workers; ++w) {
    if (!parts[w].empty()) out.append(", ", 2);
    out += parts[w];
  }
  out += ']';
}

}  // namespace

std::string toWire(const Value& v) {
  std::string out;
  const unsigned workers = std::min(4u, std::max(1u, std::thread::hardware_concurrency()));
  if (workers > 1 && weight(v) >= kParallelWeight && v.size() >= workers) {
    appendLargeArray(out, v, workers);
    return out;
  }
  // Numeric arrays dominate the replies: reserve for them up front.
  out.reserve(v.is_array() ? v.size() * 20 + 2 : 64);
  appendWire(out, v);
  return out;
}

std::string jsonSerial(const Date& d) { return fmt::format("{:04d}-{:02d}-{:02d}", d.year, d.month, d.day); }

std::string jsonSerial(const DateTime& t) {
  std::string out = jsonSerial(t.date) + fmt::format("T{:02d}:{:02d}:{:02d}", t.hour, t.minute, t.second);
  if (t.microsecond != 0) out += fmt::format(".{:06d}", t.microsecond);
  if (t.hasOffset) {
    const int m = std::abs(t.offsetMinutes);
    out += fmt::format("{}{:02d}:{:02d}", t.offsetMinutes < 0 ? '-' : '+', m / 60, m % 60);
  }
  return out;
}

}  // namespace qv
