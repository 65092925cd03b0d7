#pragma once
// The binary form of a reply: CBOR (RFC 8949) with the structure of the JSON reply (mappings with
// text keys in stored order, lists, texts, numbers, booleans, null). A list whose elements are
// all floats, or all integers that fit 64 bits, is one RFC 8746 typed array: little-endian
// float64 (tag 86) or int64 (tag 79) over a byte string. Other floats are float64; texts that
// are not UTF-8 get U+FFFD for each bad byte, as in the JSON text.
#include <string>

#include "core/value.hpp"

namespace qv {

std::string toCbor(const Value& v);

}  // namespace qv
