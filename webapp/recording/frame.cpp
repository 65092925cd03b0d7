#include "webapp/recording/frame.hpp"

#include <nlohmann/json.hpp>

#include "core/errors.hpp"
#include "core/number_list.hpp"
#include "core/pyhelpers.hpp"

namespace qv::rec {
namespace {

// The shape the first element at each depth gives; a block of numbers is the innermost list.
std::vector<std::size_t> shapeOf(const Value& data) {
  std::vector<std::size_t> shape;
  const Value* at = &data;
  while (true) {
    if (const auto block = numberBlock(*at)) {
      shape.push_back(block->size);
      break;
    }
    if (!at->is_array()) break;
    shape.push_back(at->size());
    if (at->empty()) break;
    at = &(*at)[0];
  }
  return shape;
}

void collect(const Value& v, const std::vector<std::size_t>& shape, std::size_t depth, Frame& out) {
  if (const auto block = numberBlock(v); block && depth + 1 == shape.size() && block->size == shape[depth]) {
    for (std::size_t i = 0; i < block->size; ++i)
      out.values.push_back(block->floats ? block->floatAt(i) : static_cast<double>(block->integerAt(i)));
    if (block->floats) out.integral = false;
    return;
  }
  if (depth < shape.size()) {
    if (!v.is_array() || v.size() != shape[depth])
      throw ValueError("Only data of a fixed rectangular shape can be recorded: expected " +
                       std::to_string(shape[depth]) + " values at depth " + std::to_string(depth) + ", got " +
                       (v.is_array() ? std::to_string(v.size()) : typeName(v)));
    for (const Value& item : v) collect(item, shape, depth + 1, out);
    return;
  }
  if (v.is_boolean()) {
    out.values.push_back(v.get<bool>() ? 1.0 : 0.0);
  } else if (v.is_number_unsigned()) {
    out.values.push_back(static_cast<double>(v.get<std::uint64_t>()));
  } else if (v.is_number_integer()) {
    out.values.push_back(static_cast<double>(v.get<std::int64_t>()));
  } else if (v.is_number_float()) {
    out.values.push_back(v.get<double>());
    out.integral = false;
  } else {
    throw ValueError("Only numeric data can be recorded, not " + typeName(v));
  }
}

}  // namespace

Frame frameFromValue(const Value& data) {
  Frame frame;
  frame.shape = shapeOf(data);
  std::size_t count = 1;
  for (std::size_t n : frame.shape) count *= n;
  frame.values.reserve(count);
  collect(data, frame.shape, 0, frame);
  return frame;
}

std::string shapeText(const std::vector<std::size_t>& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

}  // namespace qv::rec
