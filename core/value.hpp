#pragma once
// The one dynamic value type: JSON-shaped, keeps member order.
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

}  // namespace qv
