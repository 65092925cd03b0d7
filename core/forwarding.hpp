#pragma once
// Operations that forward the rest of their call (Python's f(name, *args, **kwargs)): their
// leading parameters, positional first, else named, and the rest of the call for the operation
// they run.
#include <string>
#include <string_view>
#include <vector>

#include "core/call.hpp"

namespace qv {

struct Forwarded {
  std::vector<const Value*> leading;  // one per leading parameter, into the call
  // Borrows the call's arguments: a request whose calls nest copies none of them per level.
  Call rest;
};

// TypeError naming the operation when a leading parameter is missing or given twice.
Forwarded takeLeading(std::string_view op, const std::vector<std::string>& names, const Call& call);

}  // namespace qv
