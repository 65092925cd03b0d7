#include "webapp/db/quolvar_virtual_entry.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/pyhelpers.hpp"
#include "webapp/db/backend_log.hpp"
#include "webapp/db/channel.hpp"
#include "webapp/db/instrument_settings.hpp"

namespace qv::db {

std::int64_t QuolvarVirtualEntry::QuolvarCount = 0;

QuolvarVirtualEntry::QuolvarVirtualEntry(lib::Library& library, std::unique_ptr<lib::Instrument> object,
                                         std::string serial)
    : QuolvarAll("QuolvarVirtualEntry", library, std::move(object)) {
  isVirtual_ = true;
  normalization_ = true;
  id_ = std::move(serial);
  buildOrRelease([this] { build(); });
}

void QuolvarVirtualEntry::build() {
  lib::Instrument& instrument = object();
  channelNumberScheme_ = lib::QV_CHANNEL_NUMBER_SCHEME_ONE;
  allChannels_ = getChannelList();
  for (int channel : allChannels_) instrument.setDeadtime(channel, 0);
  buildChannels();
  ++QuolvarCount;
  name_ = fmt::format("Virtual Quolvar {}", QuolvarCount > 1 ? std::to_string(QuolvarCount) : "");
  comments_ = "";
  // By name: any library object that replays offers it, whatever its class.
  instrument.api().invoke(instrument, "setReplaySpeed", Call{{Value(1)}});
}

const Api& QuolvarVirtualEntry::classApi() {
  using V = QuolvarVirtualEntry;
  static const Api api = Api(QuolvarAll::classApi())
                             .def("getChannelList", &V::getChannelList)
                             .def("getModel", &V::getModel)
                             .def("getDACRange", &V::getDACRange)
                             .def("getTriggerLevelRange", &V::getTriggerLevelRange)
                             .def("getPsPerClock", &V::getPsPerClock)
                             .def("getTriggerLevel", &V::getTriggerLevel, {arg("channel")})
                             .def("getEventDivider", &V::getEventDivider, {arg("channel")})
                             .def("getNormalization", &V::getNormalization);
  return api;
}

std::vector<int> QuolvarVirtualEntry::getChannelList() const {
  return {-8, -7, -6, -5, -4, -3, -2, -1, 1, 2, 3, 4, 5, 6, 7, 8};
}

Value QuolvarVirtualEntry::getSettings() {
  Value out = mappingWithRoom(7);
  out["id"] = id_;
  out["isVirtual"] = getIsVirtual();
  out["syncedDevices"] = getSyncedDevices();
  out["settings"] = getQVSettings();
  out["channels"] = getChannelSettings();
  out["measurements"] = measurementElements();
  out["software_clock"] = softwareClockState_;
  return out;
}

// The physical mapping with "normalization" after the conditional filter.
Value QuolvarVirtualEntry::getQVSettings() {
  Value physical = QuolvarAll::getQVSettings();
  Value out = Value::object();
  for (auto it = physical.begin(); it != physical.end(); ++it) {
    out[it.key()] = std::move(it.value());
    if (it.key() == "conditionalFilter") out["normalization"] = quolvarObjectGetter("normalization");
  }
  return out;
}

void QuolvarVirtualEntry::applyQuolvarSettings(const QuolvarSettings& settings) {
  QuolvarAll::applyQuolvarSettings(settings);
  if (settings.normalization) {
    quolvarObjectSetter("normalization", {Value(*settings.normalization)});
    normalization_ = *settings.normalization;
  }
}

Value QuolvarVirtualEntry::getStatus() {
  Value lastError = lastBackendErrorAfter(lastReportedError_);
  Value clock = handleSoftwareClock();
  Value out = Value::object();
  out["overflows"] = object().getOverflows();
  out["lastError"] = std::move(lastError);
  out["softwareClock"] = std::move(clock);
  return out;
}

Value QuolvarVirtualEntry::channelSetting(std::size_t setting, const Call& channel) {
  return quolvarObjectGetter(std::string(Channel::CHANNEL_SETTINGS_NAMES.at(setting)), channel.args[0]);
}

Value QuolvarVirtualEntry::quolvarObjectGetter(const std::string& setting,
                                               const std::optional<Value>& argument) {
  const std::string name = xetterFunctionName(setting, "get");
  if (name == "getConditionalFilterTrigger") return getConditionalFilterTrigger();
  if (name == "getConditionalFilterFiltered") return getConditionalFilterFiltered();
  if (name == "getNormalization") return getNormalization();
  if (name == "getTriggerLevel") return getTriggerLevel(argument.value_or(nullptr));
  if (name == "getEventDivider") return getEventDivider(argument.value_or(nullptr));
  return QuolvarAll::quolvarObjectGetter(setting, argument);
}

int QuolvarVirtualEntry::missingSetterLevel() const { return DEBUG; }

}  // namespace qv::db
