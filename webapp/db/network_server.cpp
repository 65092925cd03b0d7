#include "webapp/db/network_server.hpp"

#include <cmath>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/api.hpp"
#include "core/pyhelpers.hpp"

namespace qv::db {
namespace {

const Value& settingOf(const Value& state, std::string_view key) {
  return getKey(getKey(state, key), "value");
}

struct ServerSettings {
  Value mode;  // as sent: the text "0" and the number 0 are different settings
  std::int64_t accessMode;
  Value channels;
  Value port;
};

// An access mode is a whole number or its decimal text: 1.5 or "1.5" name no mode, and are
// refused rather than cut to 1.
std::int64_t accessModeOf(const Value& mode) {
  if (mode.is_number_float() && std::isfinite(mode.get<double>()) &&
      mode.get<double>() != std::trunc(mode.get<double>())) {
    throw ValueError("connection_mode must be a whole number, not " + textOf(mode));
  }
  return toInt(mode);
}

ServerSettings readSettings(const Value& state) {
  const Value& mode = settingOf(state, "connection_mode");
  return ServerSettings{mode, accessModeOf(mode), settingOf(state, "exposed_channels"),
                        settingOf(state, "port_number")};
}

bool differs(const Value& stored, std::string_view key, const Value& wanted, bool kindCounts) {
  const auto entry = stored.find(key);
  if (entry == stored.end() || !entry->is_object() || !entry->contains("value")) return true;
  const Value& have = entry->at("value");
  return (kindCounts && typeName(have) != typeName(wanted)) || !pyEqual(have, wanted);
}

bool settingsChanged(const Value& stored, const ServerSettings& wanted) {
  return differs(stored, "port_number", wanted.port, false) ||
         differs(stored, "exposed_channels", wanted.channels, false) ||
         differs(stored, "connection_mode", wanted.mode, true);
}

void startServer(lib::Instrument& instrument, const ServerSettings& settings) {
  // By name, so the library's own binding judges channels and port as they were sent.
  callByName(instrument, "startServer", {Value(settings.accessMode), settings.channels, settings.port});
}

}  // namespace

Value defaultNetworkServerState() {
  Value state = Value::object();
  state["connection_mode"]["value"] = "0";
  state["exposed_channels"]["value"] = Value::array();
  state["port_number"]["value"] = 41101;
  state["enabled"] = false;
  return state;
}

void applyNetworkServerState(lib::Instrument& instrument, Value& stored, const Value& next,
                             const Logger& entryLog) {
  entryLog->debug("{}", stored);
  entryLog->debug("{}", next);
  Logger log = logger("db");
  const bool wanted = truthy(getKey(next, "enabled"));
  const bool running = truthy(getKey(stored, "enabled"));
  if (wanted && !running) {
    const ServerSettings settings = readSettings(next);
    log->info("starting quolvar network server");
    startServer(instrument, settings);
  } else if (wanted && running) {
    const ServerSettings settings = readSettings(next);
    if (settingsChanged(stored, settings)) {
      log->info("will restart the quolvar network server with new settings");
      instrument.stopServer();
      try {
        startServer(instrument, settings);
      } catch (...) {
        stored["enabled"] = false;
        throw;
      }
    }
  } else if (!wanted && running) {
    log->info("stopping quolvar network server");
    instrument.stopServer();
  }
  stored = next;
}

}  // namespace qv::db
