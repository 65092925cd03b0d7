#include "core/number_list.hpp"

#include <cstring>
#include <nlohmann/json.hpp>

namespace qv {
namespace {

// Subtypes no CBOR tag or other producer of binary values here uses.
constexpr std::uint64_t kFloatBlock = 0x71766664, kIntegerBlock = 0x71766934;

template <class T>
Value block(std::span<const T> values, std::uint64_t subtype) {
  std::vector<std::uint8_t> bytes(values.size_bytes());
  if (!values.empty()) std::memcpy(bytes.data(), values.data(), values.size_bytes());
  return Value::binary(std::move(bytes), subtype);
}

}  // namespace

Value floatList(std::span<const double> values) { return block(values, kFloatBlock); }
Value integerList(std::span<const std::int64_t> values) { return block(values, kIntegerBlock); }

double NumberBlock::floatAt(std::size_t i) const {
  double d;
  std::memcpy(&d, bytes + 8 * i, 8);
  return d;
}

std::int64_t NumberBlock::integerAt(std::size_t i) const {
  std::int64_t n;
  std::memcpy(&n, bytes + 8 * i, 8);
  return n;
}

Value NumberBlock::at(std::size_t i) const { return floats ? Value(floatAt(i)) : Value(integerAt(i)); }

std::optional<NumberBlock> numberBlock(const Value& v) {
  if (!v.is_binary()) return std::nullopt;
  const auto& binary = v.get_binary();
  if (!binary.has_subtype() || (binary.subtype() != kFloatBlock && binary.subtype() != kIntegerBlock))
    return std::nullopt;
  return NumberBlock{binary.subtype() == kFloatBlock, binary.data(), binary.size() / 8};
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

std::optional<double> NumberView::number(std::size_t i) const {
  if (block_) return block_->floats ? block_->floatAt(i) : static_cast<double>(block_->integerAt(i));
  const Value& item = (*plain_)[i];
  if (!item.is_number()) return std::nullopt;
  return item.get<double>();
}

std::size_t NumberView::size() const { return block_ ? block_->size : plain_->size(); }

Value NumberView::at(std::size_t i) const { return block_ ? block_->at(i) : (*plain_)[i]; }

}  // namespace qv
