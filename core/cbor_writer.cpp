#include <bit>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>

#include "core/cbor_wire.hpp"
#include "core/errors.hpp"
#include "core/number_list.hpp"
#include "core/utf8.hpp"

namespace qv {
namespace {

static_assert(std::endian::native == std::endian::little, "typed arrays are written as the host holds them");

enum Major : unsigned { kUnsigned = 0, kNegative = 1, kBytes = 2, kText = 3, kArray = 4, kMap = 5, kTag = 6 };
constexpr unsigned kTagInt64Le = 79, kTagFloat64Le = 86;

// A data item's head: major type and argument, the argument in its shortest big-endian form.
void head(std::string& out, unsigned major, std::uint64_t n) {
  const auto m = static_cast<char>(major << 5);
  if (n < 24) {
    out += static_cast<char>(m | static_cast<char>(n));
    return;
  }
  const int bytes = n <= 0xFF ? 1 : n <= 0xFFFF ? 2 : n <= 0xFFFFFFFF ? 4 : 8;
  out += static_cast<char>(m | (bytes == 1 ? 24 : bytes == 2 ? 25 : bytes == 4 ? 26 : 27));
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>(n >> (8 * i));
}

void writeText(std::string& out, std::string_view s) {
  if (validUtf8(s)) {
    head(out, kText, s.size());
    out.append(s);
    return;
  }
  std::string fixed;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (i + length <= s.size() && validUtf8(s.substr(i, length))) {
      fixed.append(s.substr(i, length));
      i += length;
    } else {
      fixed += "\xEF\xBF\xBD";
      ++i;
    }
  }
  head(out, kText, fixed.size());
  out += fixed;
}

enum class Kind { Mixed, Floats, Integers };

Kind kindOf(const Value::array_t& items) {
  if (items.empty()) return Kind::Mixed;
  if (items.front().is_number_float()) {
    for (const auto& item : items)
      if (!item.is_number_float()) return Kind::Mixed;
    return Kind::Floats;
  }
  for (const auto& item : items) {
    if (item.type() == Value::value_t::number_integer) continue;
    if (!item.is_number_unsigned() || item.get<std::uint64_t>() > INT64_MAX) return Kind::Mixed;
  }
  return Kind::Integers;
}

// The elements as one little-endian typed array of 8-byte numbers.
void writeTyped(std::string& out, const Value::array_t& items, Kind kind) {
  head(out, kTag, kind == Kind::Floats ? kTagFloat64Le : kTagInt64Le);
  head(out, kBytes, items.size() * 8);
  const std::size_t at = out.size();
  out.resize(at + items.size() * 8);
  char* p = out.data() + at;
  for (const auto& item : items) {
    if (kind == Kind::Floats) {
      std::memcpy(p, item.get_ptr<const double*>(), 8);
    } else {
      const std::int64_t n = item.get<std::int64_t>();
      std::memcpy(p, &n, 8);
    }
    p += 8;
  }
}

// A block is already the typed array's bytes; an empty one is an empty list, as a plain one.
void writeBlock(std::string& out, const NumberBlock& block) {
  if (block.size == 0) {
    head(out, kArray, 0);
    return;
  }
  head(out, kTag, block.floats ? kTagFloat64Le : kTagInt64Le);
  head(out, kBytes, block.size * 8);
  if (!block.stepped) {
    out.append(reinterpret_cast<const char*>(block.bytes), block.size * 8);
    return;
  }
  const std::size_t at = out.size();
  out.resize(at + block.size * 8);
  for (std::size_t i = 0; i < block.size; ++i) {
    const std::int64_t n = block.integerAt(i);
    std::memcpy(out.data() + at + 8 * i, &n, 8);
  }
}

void writeValue(std::string& out, const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      out += '\xF6';
      break;
    case Value::value_t::boolean:
      out += v.get<bool>() ? '\xF5' : '\xF4';
      break;
    case Value::value_t::number_integer: {
      const std::int64_t n = v.get<std::int64_t>();
      if (n >= 0)
        head(out, kUnsigned, static_cast<std::uint64_t>(n));
      else
        head(out, kNegative, static_cast<std::uint64_t>(-(n + 1)));
      break;
    }
    case Value::value_t::number_unsigned:
      head(out, kUnsigned, v.get<std::uint64_t>());
      break;
    case Value::value_t::number_float: {
      out += '\xFB';
      const auto bits = std::bit_cast<std::uint64_t>(v.get<double>());
      for (int i = 7; i >= 0; --i) out += static_cast<char>(bits >> (8 * i));
      break;
    }
    case Value::value_t::string:
      writeText(out, v.get_ref<const std::string&>());
      break;
    case Value::value_t::array: {
      const auto& items = v.get_ref<const Value::array_t&>();
      if (const Kind kind = kindOf(items); kind != Kind::Mixed) {
        writeTyped(out, items, kind);
        break;
      }
      head(out, kArray, items.size());
      for (const auto& item : items) writeValue(out, item);
      break;
    }
    case Value::value_t::object:
      head(out, kMap, v.size());
      for (auto it = v.begin(); it != v.end(); ++it) {
        writeText(out, it.key());
        writeValue(out, it.value());
      }
      break;
    default:
      if (const auto block = numberBlock(v)) {
        writeBlock(out, *block);
        break;
      }
      throw TypeError("Object of type bytes is not CBOR serializable");
  }
}

// Bytes of a value, roughly: numbers 9, typed arrays 8 per element.
std::size_t estimate(const Value& v) {
  if (v.is_array()) {
    std::size_t n = 3;
    for (const auto& item : v) n += item.is_structured() || item.is_binary() ? estimate(item) : 9;
    return n;
  }
  if (v.is_object()) {
    std::size_t n = 3;
    for (auto it = v.begin(); it != v.end(); ++it) n += it.key().size() + 3 + estimate(it.value());
    return n;
  }
  if (const auto block = numberBlock(v)) return block->size * 8 + 12;
  return v.is_string() ? v.get_ref<const std::string&>().size() + 9 : 9;
}

}  // namespace

std::string toCbor(const Value& v) {
  std::string out;
  out.reserve(estimate(v));
  writeValue(out, v);
  return out;
}

}  // namespace qv
