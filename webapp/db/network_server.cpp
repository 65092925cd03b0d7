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

// An access mode is a whole number or its decimal text: 1.5 or "1.5" name no mode, and are
// refused rather than cut to 1.
std::int64_t accessModeOf(const Value& mode) {
  if (mode.is_number_float() && std::isfinite(mode.get<double>()) &&
      mode.get<double>() != std::trunc(mode.get<double>())) {
    throw ValueError("connection_mode must be a whole number, not " + textOf(mode));
  }
  return toInt(mode);
}

bool differs(const Value& stored, std::string_view key, const Value& wanted, bool kindCounts) {
  const auto entry = stored.find(key);
  if (entry == stored.end() || !entry->is_object() || !entry->contains("value")) return true;
  const Value& have = entry->at("value");
  return (kindCounts && typeName(have) != typeName(wanted)) || !pyEqual(have, wanted);
}

bool settingsChanged(const Value& stored, const NetworkServerRequest& wanted) {
  return differs(stored, "port_number", wanted.sentPort, false) ||
         differs(stored, "exposed_channels", wanted.sentChannels, false) ||
         differs(stored, "connection_mode", wanted.sentMode, true);
}

void startServer(lib::Instrument& instrument, const NetworkServerRequest& settings) {
  instrument.startServer(settings.accessMode, settings.channels, settings.port);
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

NetworkServerRequest readNetworkServer(const Value& next) {
  NetworkServerRequest request;
  request.enabled = truthy(getKey(next, "enabled"));
  if (request.enabled) {
    request.sentMode = settingOf(next, "connection_mode");
    request.sentChannels = settingOf(next, "exposed_channels");
    request.sentPort = settingOf(next, "port_number");
    // The conversions of the library's own binding, with its names.
    request.accessMode =
        detail::fromValue<int>("startServer", "access_mode", Value(accessModeOf(request.sentMode)));
    request.channels = detail::fromValue<std::vector<int>>("startServer", "channels", request.sentChannels);
    request.port = detail::fromValue<int>("startServer", "port", request.sentPort);
  }
  request.state = next;
  return request;
}

void applyNetworkServerState(lib::Instrument& instrument, Value& stored, const Value& next,
                             const Logger& entryLog) {
  entryLog->debug("{}", stored);
  entryLog->debug("{}", next);
  applyNetworkServerState(instrument, stored, readNetworkServer(next), entryLog);
}

void applyNetworkServerState(lib::Instrument& instrument, Value& stored, const NetworkServerRequest& next,
                             const Logger&) {
  Logger log = logger("db");
  const bool running = truthy(getKey(stored, "enabled"));
  if (next.enabled && !running) {
    log->info("starting quolvar network server");
    startServer(instrument, next);
  } else if (next.enabled && running) {
    if (settingsChanged(stored, next)) {
      log->info("will restart the quolvar network server with new settings");
      instrument.stopServer();
      try {
        startServer(instrument, next);
      } catch (...) {
        stored["enabled"] = false;
        throw;
      }
    }
  } else if (!next.enabled && running) {
    log->info("stopping quolvar network server");
    instrument.stopServer();
  }
  stored = next.state;
}

}  // namespace qv::db
