/*
 * Keeps large values cheap to empty and to fill: one helper recurses one call per nesting level,
 * the other reserves member space up front.
 */
#include "core/value.hpp"

#include <nlohmann/json.hpp>

namespace qv {

void discard(Value& v) noexcept {
  if (v.is_array()) {
    auto& items = v.get_ref<Value::array_t&>();
    for (auto& item : items) {
      if (item.is_structured()) discard(item);
    }
    // Nested containers are already empty here, so only shells and plain values remain.
    items.clear();
  } else if (v.is_object()) {
    auto& members = v.get_ref<Value::object_t&>();
    for (auto& member : members) {
      if (member.second.is_structured()) discard(member.second);
    }
    members.clear();
  }
}

Value mappingWithRoom(std::size_t members) {
  Value out = Value::object();
  out.get_ref<Value::object_t&>().reserve(members);
  return out;
}

}  // namespace qv
