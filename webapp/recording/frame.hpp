#pragma once
// One read of a measurement as a recording stores it: a rectangular array of numbers (the shape
// of one getData), whole numbers or not, and when it was read.
#include <cstddef>
#include <string>
#include <vector>

#include "core/value.hpp"

namespace qv::rec {

struct Frame {
  std::vector<std::size_t> shape;  // empty for a single number
  std::vector<double> values;      // row-major
  bool integral = true;            // every value was a whole number in the reply
  double time = 0;                 // seconds since the recording started

  std::size_t size() const { return values.size(); }
};

// The numbers of a reply: a number, or nested lists of equal lengths whose leaves are numbers
// (booleans count as 0 and 1). ValueError naming what does not fit (ragged lists, texts, null).
Frame frameFromValue(const Value& data);

// "[2, 1000]" ("[]" for a single number).
std::string shapeText(const std::vector<std::size_t>& shape);

}  // namespace qv::rec
