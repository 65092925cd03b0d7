#pragma once
// Python's repr of a float: the shortest digits that read back as the same double, positional
// for decimal exponents -4 … 15 (0.0001, 123.5, 1e+16 is scientific), ".0" on whole values,
// "inf", "-inf", "nan".
#include <string>

namespace qv {

inline constexpr int kMaxFloatText = 32;
// Writes at p (at most kMaxFloatText characters) and returns the end.
char* writeFloat(char* p, double d);
void appendFloat(std::string& out, double d);
std::string floatText(double d);

}  // namespace qv
