#pragma once
// The network server state of a physical instrument entry: access mode, exposed channels and
// port, each wrapped as {"value": ...}, and whether the server is meant to run. It records what
// was last asked for; the library is never asked what is running.
#include <vector>

#include "core/log.hpp"
#include "core/value.hpp"
#include "library/quolvar.hpp"

namespace qv::db {

// Access mode "0" (as text), no exposed channels, port 41101, not enabled.
Value defaultNetworkServerState();

// A new state read before anything is called: whether the server is wanted and, when it is, its
// settings as sent (compared with the stored ones) and converted as the library's startServer
// takes them. KeyError for a missing key; ValueError or TypeError for a value that does not convert.
struct NetworkServerRequest {
  Value state;  // stored once applied
  bool enabled = false;
  Value sentMode, sentChannels, sentPort;  // as sent: the text "0" and the number 0 are different settings
  int accessMode = 0;
  std::vector<int> channels;
  int port = 0;
};
NetworkServerRequest readNetworkServer(const Value& next);

// Makes only the library calls that turn `stored` into `next` (start, restart with new settings,
// or stop), then stores `next`. Missing keys and an access mode that is not an integer fail before
// any library call. A failing library call leaves `stored` as it was, except when a restart's
// start fails after its stop succeeded: the server is then down, so `stored` records it as not
// enabled and the same state sent again starts it.
void applyNetworkServerState(lib::Instrument& instrument, Value& stored, const Value& next,
                             const Logger& entryLog);
void applyNetworkServerState(lib::Instrument& instrument, Value& stored, const NetworkServerRequest& next,
                             const Logger& entryLog);

}  // namespace qv::db
