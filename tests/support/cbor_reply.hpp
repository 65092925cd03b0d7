#pragma once
// Reads a CBOR reply with nlohmann's own reader and turns its typed arrays (tags 86 and 79,
// kept as the binary's subtype) back into lists, so that it compares with the JSON reply.
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "core/value.hpp"

namespace qv::test {

inline Value untyped(const Value& v) {
  if (v.is_binary()) {
    const auto& bytes = v.get_binary();
    Value out = Value::array();
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      if (bytes.subtype() == 86) {
        double d;
        std::memcpy(&d, bytes.data() + i, 8);
        out.push_back(d);
      } else if (bytes.subtype() == 79) {
        std::int64_t n;
        std::memcpy(&n, bytes.data() + i, 8);
        out.push_back(n);
      }
    }
    return out;
  }
  if (!v.is_structured()) return v;
  Value out = v.is_array() ? Value::array() : Value::object();
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (v.is_array())
      out.push_back(untyped(*it));
    else
      out[it.key()] = untyped(it.value());
  }
  return out;
}

inline Value readCbor(const std::string& bytes) {
  return untyped(Value::from_cbor(bytes, true, true, Value::cbor_tag_handler_t::store));
}

}  // namespace qv::test
