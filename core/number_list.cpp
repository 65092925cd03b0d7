#include "core/number_list.hpp"

#include <cstring>
#include <nlohmann/json.hpp>

#include "core/json_wire.hpp"

namespace qv {
namespace {

// Subtypes no CBOR tag or other producer of binary values here uses. A block with its text
// holds the numbers, the text, then the count of numbers (8 bytes); a step list holds the count
// and the step (8 bytes each).
constexpr std::uint64_t kFloatBlock = 0x71766664, kIntegerBlock = 0x71766934;
constexpr std::uint64_t kFloatBlockText = 0x71766674, kIntegerBlockText = 0x71766974;
constexpr std::uint64_t kIntegerSteps = 0x71766973;

template <class T>
Value block(std::span<const T> values, std::uint64_t subtype) {
  // Copied from the range, not sized first: a zero-fill would touch every page twice.
  const auto* first = reinterpret_cast<const std::uint8_t*>(values.data());
  return Value::binary(std::vector<std::uint8_t>(first, first + values.size_bytes()), subtype);
}

std::uint64_t wordAt(const std::uint8_t* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

}  // namespace

Value floatList(std::span<const double> values) { return block(values, kFloatBlock); }
Value integerList(std::span<const std::int64_t> values) { return block(values, kIntegerBlock); }

Value stepList(std::size_t count, std::int64_t step) {
  const std::uint64_t words[2] = {count, static_cast<std::uint64_t>(step)};
  const auto* first = reinterpret_cast<const std::uint8_t*>(words);
  return Value::binary(std::vector<std::uint8_t>(first, first + sizeof words), kIntegerSteps);
}

Value NumberBlock::at(std::size_t i) const { return floats ? Value(floatAt(i)) : Value(integerAt(i)); }

std::optional<NumberBlock> numberBlock(const Value& v) {
  if (!v.is_binary()) return std::nullopt;
  const auto& binary = v.get_binary();
  if (!binary.has_subtype()) return std::nullopt;
  switch (binary.subtype()) {
    case kFloatBlock:
    case kIntegerBlock:
      return NumberBlock{binary.subtype() == kFloatBlock, binary.data(), binary.size() / 8, {}};
    case kIntegerSteps:
      if (binary.size() != 16) return std::nullopt;
      return NumberBlock{false, nullptr, wordAt(binary.data()),
                         {},    true,    static_cast<std::int64_t>(wordAt(binary.data() + 8))};
    case kFloatBlockText:
    case kIntegerBlockText: {
      const std::uint64_t count = wordAt(binary.data() + binary.size() - 8);
      const auto* text = reinterpret_cast<const char*>(binary.data()) + 8 * count;
      return NumberBlock{binary.subtype() == kFloatBlockText, binary.data(), count,
                         std::string_view(text, binary.size() - 8 - 8 * count)};
    }
    default:
      return std::nullopt;
  }
}

Value withWireText(const Value& v) {
  const auto found = numberBlock(v);
  // A step list is cheaper to write out than its text is to copy.
  if (!found || !found->wireText.empty() || found->stepped) return v;
  const std::string text = toWire(v);
  const std::uint64_t count = found->size;
  const auto* numbers = found->bytes;
  const auto* countBytes = reinterpret_cast<const std::uint8_t*>(&count);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(8 * count + text.size() + 8);
  bytes.insert(bytes.end(), numbers, numbers + 8 * count);
  bytes.insert(bytes.end(), text.begin(), text.end());
  bytes.insert(bytes.end(), countBytes, countBytes + 8);
  return Value::binary(std::move(bytes), found->floats ? kFloatBlockText : kIntegerBlockText);
}

Value plainList(const NumberBlock& block) {
  Value out = Value::array();
  auto& items = out.get_ref<Value::array_t&>();
  items.reserve(block.size);
  for (std::size_t i = 0; i < block.size; ++i) items.push_back(block.at(i));
  return out;
}

Value plainValue(const Value& v) {
  if (const auto block = numberBlock(v)) return plainList(*block);
  if (v.is_array()) {
    Value out = Value::array();
    for (const Value& item : v) out.push_back(plainValue(item));
    return out;
  }
  if (v.is_object()) {
    Value out = Value::object();
    for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = plainValue(it.value());
    return out;
  }
  return v;
}

std::optional<NumberView> NumberView::of(const Value& v) {
  NumberView view;
  if (v.is_array()) {
    view.plain_ = &v;
    return view;
  }
  view.block_ = numberBlock(v);
  if (!view.block_) return std::nullopt;
  return view;
}

std::optional<double> NumberView::plainNumber(std::size_t i) const {
  const Value& item = (*plain_)[i];
  if (!item.is_number()) return std::nullopt;
  return item.get<double>();
}

std::size_t NumberView::copyNumbers(std::span<double> out) const {
  if (block_ && block_->floats) {
    std::memcpy(out.data(), block_->bytes, 8 * out.size());
    return out.size();
  }
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (block_) {
      out[i] = static_cast<double>(block_->integerAt(i));
    } else if (const Value& item = (*plain_)[i]; item.is_number()) {
      out[i] = item.get<double>();
    } else {
      return i;
    }
  }
  return out.size();
}

std::size_t NumberView::size() const { return block_ ? block_->size : plain_->size(); }

Value NumberView::at(std::size_t i) const { return block_ ? block_->at(i) : (*plain_)[i]; }

}  // namespace qv
