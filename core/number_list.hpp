#pragma once
// Lists of numbers of one kind (measurement data, bin positions) kept as one block of 8-byte
// numbers inside a Value: its binary alternative, marked with a subtype of ours. A list of 10^5
// numbers is then one allocation instead of 10^5 elements to build and destroy. Both writers
// write a block as the list it stands for, the Python-like helpers treat it as that list, and
// code that reads such data reads it through NumberView, which takes plain lists too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "core/value.hpp"

namespace qv {

Value floatList(std::span<const double> values);
Value integerList(std::span<const std::int64_t> values);
// 0, step, 2 step, … (count integers) as a block holding only the count and the step: the bin
// positions of a million bins cost nothing to make or copy, and are written out when a reply
// needs them. Products beyond 64 bits wrap, as a filled list's arithmetic would.
Value stepList(std::size_t count, std::int64_t step);

// The same block carrying its JSON text too, for a list that is written many times unchanged
// (a measurement's bin positions in every settings reply): the JSON writer copies the text.
Value withWireText(const Value& block);

// The numbers of a block, read in place.
struct NumberBlock {
  bool floats;                 // else 64-bit integers
  const unsigned char* bytes;  // null for a stepList: element i is i * step
  std::size_t size;
  std::string_view wireText;  // empty unless the block carries it
  bool stepped = false;
  std::int64_t step = 0;

  // Inline: data read-outs call these once per element.
  double floatAt(std::size_t i) const {
    double d;
    std::memcpy(&d, bytes + 8 * i, 8);
    return d;
  }
  std::int64_t integerAt(std::size_t i) const {
    if (stepped)
      return static_cast<std::int64_t>(static_cast<std::uint64_t>(i) * static_cast<std::uint64_t>(step));
    std::int64_t n;
    std::memcpy(&n, bytes + 8 * i, 8);
    return n;
  }
  Value at(std::size_t i) const;
};
// The block `v` holds, or nullopt when it is anything else (a plain list included).
std::optional<NumberBlock> numberBlock(const Value& v);
// The same numbers as a plain list: for the rare reader that needs one.
Value plainList(const NumberBlock& block);
// A copy of `v` with every block, however deep, as a plain list.
Value plainValue(const Value& v);

// A list of numbers, plain or a block, read element by element.
class NumberView {
 public:
  // nullopt unless `v` is a list or a block.
  static std::optional<NumberView> of(const Value& v);
  std::size_t size() const;
  // The element at i as a double; nullopt when a plain list holds something else there.
  std::optional<double> number(std::size_t i) const {
    if (block_) return block_->floats ? block_->floatAt(i) : static_cast<double>(block_->integerAt(i));
    return plainNumber(i);
  }
  // Every element as a double into out (of size()): the index of the first that is no number,
  // size() when all are.
  std::size_t copyNumbers(std::span<double> out) const;
  // The element at i (built for a block).
  Value at(std::size_t i) const;

 private:
  std::optional<double> plainNumber(std::size_t i) const;
  const Value* plain_ = nullptr;
  std::optional<NumberBlock> block_;
};

}  // namespace qv
