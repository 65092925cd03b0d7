#pragma once
// The one dynamic value type: JSON-shaped, keeps member order.
#include <nlohmann/json_fwd.hpp>

#include <vector>

namespace qv {

using Value = nlohmann::ordered_json;

// Positional and named arguments of a by-name call.
struct Call;

}  // namespace qv
