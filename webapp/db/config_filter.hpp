#pragma once
// Removing keys from a configuration document by dotted paths, and the default list of paths
// that an exported document leaves out.
#include <string>
#include <vector>

#include "core/value.hpp"

namespace qv::db {

// The keys `save` drops unless told otherwise: what the server reads back from elsewhere
// (DAC range, model, channels' virtual flags, measurement ids and read-outs) and the form
// descriptors of init settings.
const std::vector<std::string>& config_ignore();

// Removes, in place, the key each path names, path by path. The parts of a path before its last
// are steps: each step replaces every node by its value under that key (null where it lacks
// it), and when the first node is then a list, the nodes become the items of all list nodes.
// A step is skipped when any node is not a mapping. The document's own items are the starting
// nodes when it is a list.
void filterOutKeys(Value& document, const std::vector<std::string>& paths);

}  // namespace qv::db
