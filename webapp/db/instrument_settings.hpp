#pragma once
// An instrument dictionary read before anything is applied: every value the entry's setSettings
// writes, converted as it will be used, so that a dictionary with one bad value changes nothing.
// Reading needs no entry and no registry (a restore reads every element before it deletes).
#include <optional>
#include <utility>
#include <vector>

#include "core/value.hpp"
#include "webapp/db/channel.hpp"
#include "webapp/db/network_server.hpp"
#include "webapp/db/software_clock.hpp"

namespace qv::db {

// The "settings" part, with "name" and "comments" beside it taking precedence (older documents).
struct QuolvarSettings {
  bool empty = true;                                                               // nothing to apply
  std::optional<std::pair<std::vector<int>, std::vector<int>>> conditionalFilter;  // trigger, filtered
  std::optional<std::string> name;
  std::optional<std::string> comments;
  std::optional<bool> normalization;  // applied by virtual instruments only
};

struct InstrumentSettings {
  QuolvarSettings settings;
  std::vector<Channel::Plan> channels;
  std::optional<SoftwareClockRequest> softwareClock;
  std::optional<NetworkServerRequest> networkServer;  // applied by physical instruments only
};

// Error when "settings" is missing; TypeError or ValueError for a value that does not convert.
QuolvarSettings readQuolvarSettings(const Value& dictionary);
// Also "channels" (required, not empty), "software_clock" and, for a physical instrument,
// "qvn_server" (both optional).
InstrumentSettings readInstrumentSettings(const Value& dictionary, bool physical);

// The channel numbers of a filter value: a list as it is, or the keys of a mapping whose values
// are true.
Value indexesOfTrueValues(const Value& values);

}  // namespace qv::db
