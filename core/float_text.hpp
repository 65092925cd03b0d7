#pragma once
// Python's repr of a float: the shortest digits that read back as the same double, positional
// for decimal exponents -4 … 15 (0.0001, 123.5, 1e+16 is scientific), ".0" on whole values,
// "inf", "-inf", "nan".
#include <string>

namespace qv {

// The room writeFloat needs at p: the text is at most 25 characters, but digits are moved in
// whole words.
inline constexpr int kMaxFloatText = 48;
// Writes at p (within kMaxFloatText characters) and returns the end of the text.
char* writeFloat(char* p, double d);
void appendFloat(std::string& out, double d);
std::string floatText(double d);

}  // namespace qv
