#pragma once
// The network server state of a physical instrument entry: access mode, exposed channels and
// port, each wrapped as {"value": ...}, and whether the server is meant to run. It records what
// was last asked for; the library is never asked what is running.
#include "core/log.hpp"
#include "core/value.hpp"
#include "library/quolvar.hpp"

namespace qv::db {

// Access mode "0" (as text), no exposed channels, port 41101, not enabled.
Value defaultNetworkServerState();

// Makes only the library calls that turn `stored` into `next` (start, restart with new settings,
// or stop), then stores `next`. Missing keys and an access mode that is not an integer fail before
// any library call. A failing library call leaves `stored` as it was, except when a restart's
// start fails after its stop succeeded: the server is then down, so `stored` records it as not
// enabled and the same state sent again starts it.
void applyNetworkServerState(lib::Instrument& instrument, Value& stored, const Value& next,
                             const Logger& entryLog);

}  // namespace qv::db
