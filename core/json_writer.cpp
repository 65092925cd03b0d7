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
#include "core/number_list.hpp"
#include "core/pyhelpers.hpp"
namespace qv {
namespace {

constexpr char kHex[] = "0123456789abcdef";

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

// The reply text grows in place: `out` is kept longer than what is written so far, and numbers
// and texts are written straight to their place, with one check for room per item.
class Sink {
 public:
  explicit Sink(std::string& out) : out_(out), p_(out.data() + out.size()), end_(p_) {}
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  ~Sink() { out_.resize(static_cast<std::size_t>(p_ - out_.data())); }

  // At least n writable characters at the returned place; commit() says where they end.
  char* room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n) grow(n);
    return p_;
  }
  void commit(char* end) { p_ = end; }
  void put(char c) { *room(1) = c, ++p_; }
  void put(std::string_view s) { commit(std::copy_n(s.data(), s.size(), room(s.size()))); }
  // Capacity for n more characters, not yet made room: nothing is filled.
  void reserve(std::size_t n) {
    const std::size_t used = static_cast<std::size_t>(p_ - out_.data());
    out_.reserve(used + n);
    p_ = out_.data() + used;
    end_ = out_.data() + out_.size();
  }

 private:
  // The string is zero-filled as it is resized: room is made a step at a time within the
  // capacity, so the fill stays in the cache just before the text overwrites it (resizing a
  // megabyte reply at once filled it all from memory first).
  void grow(std::size_t n) {
    constexpr std::size_t kStep = 64 << 10;
    const std::size_t used = static_cast<std::size_t>(p_ - out_.data());
    const std::size_t wanted = used + n;
    if (wanted > out_.capacity()) out_.reserve(std::max(out_.capacity() * 2, wanted + 256));
    out_.resize(std::min(out_.capacity(), std::max(wanted, used + kStep)));
    p_ = out_.data() + used;
    end_ = out_.data() + out_.size();
  }

  std::string& out_;
  char* p_;
  char* end_;
};

char* writeU16(char* p, unsigned unit) {
  const char esc[6] = {'\\',
                       'u',
                       kHex[(unit >> 12) & 0xF],
                       kHex[(unit >> 8) & 0xF],
                       kHex[(unit >> 4) & 0xF],
                       kHex[unit & 0xF]};
  return std::copy_n(esc, 6, p);
}

// One character that needs escaping, at s[i]: writes its escape at p, advances i.
char* writeEscape(char* p, std::string_view s, std::size_t& i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    switch (c) {
      case '"':
        return std::copy_n("\\\"", 2, p);
      case '\\':
        return std::copy_n("\\\\", 2, p);
      case '\n':
        return std::copy_n("\\n", 2, p);
      case '\r':
        return std::copy_n("\\r", 2, p);
      case '\t':
        return std::copy_n("\\t", 2, p);
      case '\b':
        return std::copy_n("\\b", 2, p);
      case '\f':
        return std::copy_n("\\f", 2, p);
      default:
        return writeU16(p, c);
    }
  }
  unsigned cp = 0;
  std::size_t len = decodeUtf8(s, i, cp);
  if (len == 0) {  // not UTF-8: the replacement character, as a lenient decoder gives
    cp = 0xFFFD;
    len = 1;
  }
  i += len;
  if (cp < 0x10000) return writeU16(p, cp);
  cp -= 0x10000;
  return writeU16(writeU16(p, 0xD800 + (cp >> 10)), 0xDC00 + (cp & 0x3FF));
}

void writeString(Sink& out, std::string_view s) {
  if (isPlain(s)) {  // most texts and member names: one copy between the quotes
    char* p = out.room(s.size() + 2);
    *p = '"';
    std::memcpy(p + 1, s.data(), s.size());
    p[s.size() + 1] = '"';
    out.commit(p + s.size() + 2);
    return;
  }
  char* p = out.room(s.size() * 6 + 2);  // an escape is at most six characters per byte
  *p++ = '"';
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
    p = std::copy_n(s.data() + run, i - run, p);
    p = writeEscape(p, s, i);
    run = i;
  }
  p = std::copy_n(s.data() + run, s.size() - run, p);
  *p++ = '"';
  out.commit(p);
}

// Writes a number at p (at most kMaxNumberText characters) and returns the end.
constexpr int kMaxNumberText = kMaxFloatText;
char* writeDouble(char* p, double d) {
  if (std::isnan(d)) return std::copy_n("NaN", 3, p);
  if (std::isinf(d)) return d < 0 ? std::copy_n("-Infinity", 9, p) : std::copy_n("Infinity", 8, p);
  return writeFloat(p, d);
}

char* writeNumber(char* p, const Value& v) {
  switch (v.type()) {
    case Value::value_t::number_integer:
      return std::to_chars(p, p + kMaxNumberText, *v.get_ptr<const std::int64_t*>()).ptr;
    case Value::value_t::number_unsigned:
      return std::to_chars(p, p + kMaxNumberText, *v.get_ptr<const std::uint64_t*>()).ptr;
    default:
      return writeDouble(p, *v.get_ptr<const double*>());
  }
}

char* writeBlockNumber(char* p, const NumberBlock& block, std::size_t i) {
  if (block.floats) return writeDouble(p, block.floatAt(i));
  return std::to_chars(p, p + kMaxNumberText, block.integerAt(i)).ptr;
}

// Elements [begin, end) of a block, with their separators.
void writeBlockElements(Sink& out, const NumberBlock& block, std::size_t begin, std::size_t end) {
  if (begin == end) return;
  out.commit(writeBlockNumber(out.room(kMaxNumberText), block, begin));
  if (block.floats) {
    for (std::size_t i = begin + 1; i < end; ++i) {
      char* p = std::copy_n(", ", 2, out.room(kMaxNumberText + 2));
      out.commit(writeDouble(p, block.floatAt(i)));
    }
    return;
  }
  for (std::size_t i = begin + 1; i < end; ++i) {
    char* p = std::copy_n(", ", 2, out.room(kMaxNumberText + 2));
    out.commit(std::to_chars(p, p + kMaxNumberText, block.integerAt(i)).ptr);
  }
}

void writeValue(Sink& out, const Value& v);

// Writes elements [begin, end) with their separators. Numbers, the bulk of large replies, go
// straight into the text.
void writeElements(Sink& out, const Value::array_t& items, std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end; ++i) {
    const Value& item = items[i];
    if (item.is_number()) {
      char* p = out.room(kMaxNumberText + 2);
      if (i != begin) p = std::copy_n(", ", 2, p);
      out.commit(writeNumber(p, item));
    } else {
      if (i != begin) out.put(", ");
      writeValue(out, item);
    }
  }
}

void writeValue(Sink& out, const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      out.put("null");
      break;
    case Value::value_t::boolean:
      out.put(v.get<bool>() ? "true" : "false");
      break;
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float:
      out.commit(writeNumber(out.room(kMaxNumberText), v));
      break;
    case Value::value_t::string:
      writeString(out, v.get_ref<const std::string&>());
      break;
    case Value::value_t::array: {
      const auto& items = v.get_ref<const Value::array_t&>();
      out.put('[');
      writeElements(out, items, 0, items.size());
      out.put(']');
      break;
    }
    case Value::value_t::object: {
      out.put('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.put(", ");
        first = false;
        writeString(out, it.key());
        out.put(": ");
        writeValue(out, it.value());
      }
      out.put('}');
      break;
    }
    default:
      if (const auto block = numberBlock(v)) {
        if (!block->wireText.empty()) {
          out.put(block->wireText);
          break;
        }
        out.put('[');
        writeBlockElements(out, *block, 0, block->size);
        out.put(']');
        break;
      }
      throw TypeError("Object of type bytes is not JSON serializable");
  }
}

// A list's length and its elements [begin, end) with their separators, for a plain list or a
// block alike.
std::size_t listSize(const Value& v) {
  if (const auto block = numberBlock(v)) return block->size;
  return v.is_array() ? v.size() : 0;
}

void writeListElements(Sink& out, const Value& v, std::size_t begin, std::size_t end) {
  if (const auto block = numberBlock(v)) return writeBlockElements(out, *block, begin, end);
  writeElements(out, v.get_ref<const Value::array_t&>(), begin, end);
}

// The middle of the s-th of k equal parts of n elements. Sampled there, an ascending list (bin
// positions) is not judged by its first, shortest number: the reply is then sized once, not
// copied to a buffer twice as large near its end.
std::size_t sampleAt(std::size_t s, std::size_t n, std::size_t k) { return (2 * s + 1) * n / (2 * k); }

// The length of a value's text, estimated from a few of its elements: sizes the reply once and
// tells whether writing it on several cores pays.
std::size_t estimateText(const Value& v, int depth = 0) {
  constexpr std::size_t kSamples = 4;
  switch (v.type()) {
    case Value::value_t::null:
      return 4;
    case Value::value_t::boolean:
      return 5;
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float: {
      char buf[kMaxNumberText];
      return static_cast<std::size_t>(writeNumber(buf, v) - buf);
    }
    case Value::value_t::string:
      return v.get_ref<const std::string&>().size() + 2;
    case Value::value_t::array: {
      const auto& items = v.get_ref<const Value::array_t&>();
      const std::size_t n = items.size();
      if (n == 0 || depth > 6) return 2 + n * 8;
      const std::size_t k = std::min(n, kSamples);
      std::size_t sampled = 0;
      for (std::size_t s = 0; s < k; ++s) sampled += estimateText(items[sampleAt(s, n, k)], depth + 1);
      return 2 + n * (sampled / k + 2);
    }
    case Value::value_t::object: {
      std::size_t total = 2, seen = 0;
      for (auto it = v.begin(); it != v.end() && seen < 16; ++it, ++seen)
        total += it.key().size() + 6 + estimateText(it.value(), depth + 1);
      return seen == 0 ? 2 : total * v.size() / seen;
    }
    default:
      if (const auto block = numberBlock(v)) {
        if (block->size == 0) return 2;
        const std::size_t k = std::min(block->size, kSamples);
        std::size_t sampled = 0;
        for (std::size_t s = 0; s < k; ++s) {
          char buf[kMaxNumberText];
          sampled +=
              static_cast<std::size_t>(writeBlockNumber(buf, *block, sampleAt(s, block->size, k)) - buf);
        }
        return 2 + block->size * (sampled / k + 2);
      }
      return 0;
  }
}

// The cores a reply may be written on, asked once: the answer is read from the system.
unsigned writerThreads() {
  static const unsigned threads = std::min(4u, std::max(1u, std::thread::hardware_concurrency()));
  return threads;
}

// Writes the elements of a large array in contiguous slices, one per thread, then joins them.
// The loop thread is held for a fraction of the time a single writer would need. The slices'
// buffers go with the reply: kept for the next one, they held megabytes after every large reply.
void writeInSlices(std::string& out, const Value& v, std::size_t expected, unsigned workers) {
  const std::size_t n = listSize(v);
  std::vector<std::string> parts(workers);
  std::vector<std::exception_ptr> errors(workers);
  auto writeSlice = [&](unsigned w) {
    try {
      std::string& part = w == 0 ? out : parts[w];
      if (w != 0) part.clear();
      Sink sink(part);
      sink.reserve(expected / workers + expected / 16);
      writeListElements(sink, v, n * w / workers, n * (w + 1) / workers);
    } catch (...) {
      errors[w] = std::current_exception();
    }
  };
  out.reserve(expected + expected / 8);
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

void appendWire(std::string& out, const Value& v) {
  Sink sink(out);
  writeValue(sink, v);
}

std::size_t estimatedWireText(const Value& v) { return estimateText(v); }

std::string toWire(const Value& v, unsigned workers) {
  const std::size_t expected = estimateText(v);
  std::string out;
  if (workers > 1 && listSize(v) >= workers) {
    writeInSlices(out, v, expected, workers);
    return out;
  }
  Sink sink(out);
  sink.reserve(expected + expected / 8 + 64);
  writeValue(sink, v);
  return out;
}

std::string toWire(const Value& v) {
  // Below this much text, starting threads and joining their texts costs more than it saves:
  // on a busy 8-core machine four threads began to pay between 5 and 20 MB of float text and
  // not yet at 4 MB of counts (json_wire_bench, WireSlices). Judged by the text, since a count
  // costs a third of a float.
  constexpr std::size_t kParallelText = std::size_t{8} << 20;
  const unsigned workers = estimateText(v) >= kParallelText ? writerThreads() : 1;
  return toWire(v, workers);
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
