#pragma once
// Durations as people write them: a number of seconds, or a text with a unit ("20 s", "30 min",
// "1.5 h", "250 ms").
#include "core/value.hpp"

namespace qv {

// Seconds; ValueError naming `what` and the value for anything else (negative, not finite,
// an unknown unit).
double durationSeconds(const Value& given, const char* what);

}  // namespace qv
