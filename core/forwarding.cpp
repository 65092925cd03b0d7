#include "core/forwarding.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/errors.hpp"

namespace qv {

Forwarded takeLeading(std::string_view op, const std::vector<std::string>& names, const Call& call) {
  Forwarded out;
  std::optional<Value> namedRest;  // copied only when a leading parameter came by name
  for (std::size_t i = 0; i < names.size(); ++i) {
    const bool positional = i < call.args.size();
    const bool named = call.kwargs.contains(names[i]);
    if (positional && named) {
      throw TypeError(fmt::format("{}() got multiple values for argument '{}'", op, names[i]));
    }
    if (!positional && !named) {
      throw TypeError(fmt::format("{}() missing required argument: '{}'", op, names[i]));
    }
    if (positional) {
      out.leading.push_back(&call.args[i]);
    } else {
      out.leading.push_back(&call.kwargs[names[i]]);
      if (!namedRest) namedRest = call.kwargs.get();
      namedRest->erase(names[i]);
    }
  }
  out.rest.args = call.args.from(std::min(names.size(), call.args.size()));
  out.rest.kwargs = namedRest ? Kwargs(std::move(*namedRest)) : Kwargs::borrow(call.kwargs);
  return out;
}

}  // namespace qv
