#include "webapp/db/quolvar_entry.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/pyhelpers.hpp"
#include "library/loader.hpp"
#include "webapp/db/instrument_settings.hpp"
#include "webapp/db/measurement_entry.hpp"
#include "webapp/db/network_server.hpp"

namespace qv::db {
namespace {

// The id of a library serial: its own serial (synced ones follow after ","), trimmed, cut to
// 10 characters, so that a route can reach it.
std::string idFromLibrarySerial(const std::string& serial) {
  return cutCodePoints(strip(std::string_view(serial).substr(0, serial.find(','))), 10);
}

}  // namespace

std::int64_t QuolvarEntry::QuolvarCount = 0;

QuolvarEntry::QuolvarEntry(lib::Library& library, std::unique_ptr<lib::Instrument> object, std::string serial,
                           std::vector<std::string> synced)
    : QuolvarAll("QuolvarEntry", library, std::move(object)), synced_(std::move(synced)) {
  buildOrRelease([&] { build(serial); });
}

void QuolvarEntry::build(const std::string& serial) {
  configuration_ = object().getConfiguration();
  isVirtual_ = false;
  if (serial.empty()) {
    const std::string librarySerial = textOf(quolvarObjectGetter("serial"));
    id_ = idFromLibrarySerial(librarySerial);
    // No route and no lookup can tell an empty id from every other one.
    if (id_.empty())
      throw Error(fmt::format("The serial '{}' names no instrument of its own", librarySerial));
  } else {
    id_ = serial;
  }
  channelNumberScheme_ = object().getChannelNumberScheme();
  allChannels_ = object().getChannelList();
  buildChannels();
  ++QuolvarCount;
  name_ = fmt::format("Quolvar {}", QuolvarCount > 1 ? std::to_string(QuolvarCount) : "");
  comments_ = "";
  initDefaultQuolvarNetworkState();
}

const Api& QuolvarEntry::classApi() {
  static const Api api =
      Api(QuolvarAll::classApi())
          .def("getQuolvarNetworkState", &QuolvarEntry::getQuolvarNetworkState)
          .def("initDefaultQuolvarNetworkState", &QuolvarEntry::initDefaultQuolvarNetworkState)
          .def("handleQuolvarNetwork", &QuolvarEntry::handleQuolvarNetwork, {arg("new_state")});
  return api;
}

Value QuolvarEntry::getSettings() {
  Value out = mappingWithRoom(9);
  out["id"] = id_;
  out["isVirtual"] = getIsVirtual();
  out["syncedDevices"] = getSyncedDevices();
  out["settings"] = getQVSettings();
  out["resolution"] = getKey(configuration_, "resolution");
  out["channels"] = getChannelSettings();
  out["measurements"] = measurementElements();
  out["software_clock"] = softwareClockState_;
  out["qvn_server"] = qvnServer_;
  return out;
}

void QuolvarEntry::applySettings(const InstrumentSettings& settings) {
  QuolvarAll::applySettings(settings);
  if (settings.networkServer) {
    applyNetworkServerState(object(), qvnServer_, *settings.networkServer, log_);
  } else {
    logger("root")->info("No qvn server data in the configuration file");
  }
}

Value QuolvarEntry::getSyncedDevices() {
  // Synced instruments are named by the instrument library, also while mocking.
  lib::Library& library = lib::instrumentLibrary();
  Value out = Value::array();
  for (const std::string& serial : synced_) {
    Value device = Value::object();
    device["serial"] = serial;
    device["model"] = modelOrNull(library, serial, log_);
    device["firmware_version"] = getKey(configuration_, "firmware version");
    out.push_back(std::move(device));
  }
  return out;
}

void QuolvarEntry::initDefaultQuolvarNetworkState() { qvnServer_ = defaultNetworkServerState(); }

Value QuolvarEntry::handleQuolvarNetwork(const Value& newState) {
  applyNetworkServerState(object(), qvnServer_, newState, log_);
  return qvnServer_;
}

}  // namespace qv::db
