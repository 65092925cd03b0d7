#pragma once
// The JSON wire format of every reply: ", " and ": " separators, members in stored order,
// pure ASCII (\uXXXX escapes, surrogate pairs), NaN/Infinity/-Infinity, floats in shortest
// round-trip text, integers as integers.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/value.hpp"

namespace qv {

void appendWire(std::string& out, const Value& v);
// The whole text; a large array is written on several cores.
std::string toWire(const Value& v);
// The same text with the top-level array's elements split over `workers` threads (1: none), as
// chosen by the caller; for measuring where splitting pays.
std::string toWire(const Value& v, unsigned workers);
// The length of v's text, estimated from a few elements of each list: cheap at any size.
std::size_t estimatedWireText(const Value& v);

// Reads JSON text like Python's json.loads (NaN, Infinity and -Infinity accepted; a repeated
// member keeps its first place and its last value). ValueError with position on bad input,
// text that is not UTF-8 included.
Value parseJson(std::string_view text);
// The same, refusing a text of more than maxValues values (members and items each count).
Value parseJson(std::string_view text, std::size_t maxValues);
// The same, building of a top-level object only the members named: the others are read and
// checked but never kept, so an envelope padded with members nobody reads costs no memory.
Value parseJsonKeeping(std::string_view text, std::initializer_list<std::string_view> keep);

// ISO 8601 text of a date or date-time, as the module endpoint writes dates.
struct Date {
  int year, month, day;
};
struct DateTime {
  Date date;
  int hour = 0, minute = 0, second = 0, microsecond = 0;
  bool hasOffset = false;
  int offsetMinutes = 0;  // east of UTC
};
std::string jsonSerial(const Date& d);
std::string jsonSerial(const DateTime& t);

}  // namespace qv
