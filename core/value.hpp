#pragma once
// The one dynamic value type: JSON-shaped, keeps member order.
#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <vector>

namespace qv {

using Value = nlohmann::ordered_json;

// Positional and named arguments of a by-name call.
struct Call;

// Empties a large value cheaply before it is destroyed. nlohmann's own destruction first moves
// every element of every container into a temporary stack (an allocation per container, a
// pass over every number); clearing the containers bottom-up skips that.
void discard(Value& v) noexcept;

// An empty mapping with room for `members` members. A mapping keeps its members in a vector of
// pairs whose keys are const: when it grows, every member is copied, not moved (a settings
// mapping holding a 1000-element list copies that list at each growth).
Value mappingWithRoom(std::size_t members);

}  // namespace qv
