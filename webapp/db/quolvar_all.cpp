#include "webapp/db/quolvar_all.hpp"

#include <fmt/format.h>

#include <exception>
#include <nlohmann/json.hpp>

#include "core/pyhelpers.hpp"
#include "webapp/db/backend_log.hpp"
#include "webapp/db/channel.hpp"
#include "webapp/db/instrument_settings.hpp"
#include "webapp/db/measurement_entry.hpp"
#include "webapp/db/qvdb.hpp"
#include "webapp/db/software_clock.hpp"

namespace qv::db {

QuolvarAll::QuolvarAll(const std::string& loggerName, lib::Library& library,
                       std::unique_ptr<lib::Instrument> object)
    : DatabaseEntity(loggerName, library), QuolvarObject_(std::move(object)) {
  initDefaultSoftwareClockState();
}

QuolvarAll::~QuolvarAll() = default;

const Api& QuolvarAll::classApi() {
  using Q = QuolvarAll;
  static const Api api =
      Api(DatabaseEntity::classApi())
          // identity and registry link
          .def("getName", &Q::getName)
          .def("setName", &Q::setName, {arg("name")})
          .def("getComments", &Q::getComments)
          .def("setComments", &Q::setComments, {arg("comments")})
          .def("getIsVirtual", &Q::getIsVirtual)
          .def("getQuolvar", &Q::getQuolvar)
          .def("getBackendConfiguration", &Q::getBackendConfiguration)
          .def("getDB", &Q::getDB)
          .def("getMeasurements", &Q::getMeasurements)
          .def("runFunctionByName", &Q::runFunctionByNameCall,
               {arg("name"), arg("args") = Value::array(), arg("kwargs") = Value::object()})
          // channels
          .def("getAllChannels", &Q::getAllChannels)
          .def("getChannelsRisingEdge", &Q::getChannelsRisingEdge)
          .def("getChannelsFallingEdge", &Q::getChannelsFallingEdge)
          .def("getPhysicalChannels", &Q::getPhysicalChannels)
          .def("getChannelNumberScheme", &Q::getChannelNumberScheme)
          .def("getChannelNumberSchemeZero", &Q::getChannelNumberSchemeZero)
          .def("getChannelNumberSchemeOne", &Q::getChannelNumberSchemeOne)
          .def("getUnusedChannel", &Q::getUnusedChannel)
          .def("getInvertedChannel", &Q::getInvertedChannel, {arg("channel")})
          .def("getInvertedChannelForSettings", &Q::getInvertedChannelForSettings, {arg("channel")})
          .def("getChannelObjects", &Q::getChannelObjects)
          .def("getChannelSettings", &Q::getChannelSettings)
          .def("setChannelSettings", &Q::setChannelSettings, {arg("settings")})
          // instrument facts
          .def("getPsPerClock", &Q::getPsPerClock)
          .def("getTriggerLevelRange", &Q::getTriggerLevelRange)
          .def("getConditionalFilterTrigger", &Q::getConditionalFilterTrigger)
          .def("getConditionalFilterFiltered", &Q::getConditionalFilterFiltered)
          .def("setConditionalFilter", &Q::setConditionalFilter, {arg("trigger"), arg("filtered")})
          .def("getSyncedDevices", &Q::getSyncedDevices)
          .def("getStatus", &Q::getStatus)
          .def("clearErrors", &Q::clearErrors)
          // settings dictionary and accessors
          .def("getSettings", &Q::getSettings)
          .def("getQVSettings", &Q::getQVSettings)
          .def("setSettings", &Q::setSettings, {arg("settings")})
          .def("setQuolvarSettings", &Q::setQuolvarSettings, {arg("settings")})
          .def("getIndexesTrueValues", &Q::getIndexesTrueValues, {arg("values")})
          .def("getKeyValue", &Q::getKeyValue, {arg("dictionary"), arg("key")})
          .def("xetterFunctionName", &Q::xetterFunctionName, {arg("setting"), arg("mode")})
          .def("quolvarObjectSetter", &Q::quolvarObjectSetter, {arg("setting"), arg("args")})
          .def("quolvarObjectGetter", &Q::quolvarObjectGetter, {arg("setting"), arg("argument") = nullptr})
          // measurements
          .def("getCountPyClassName", &Q::getCountPyClassName)
          .def("getSettingIndex", &Q::getSettingIndex, {arg("pyVarName"), arg("options")})
          .def("getSettingByPyVarName", &Q::getSettingByPyVarName, {arg("pyVarName"), arg("options")})
          .def("bindFromExtra", &Q::bindFromExtra,
               {arg("entry_settings"), arg("extra_settings"), arg("class_name")})
          // software clock
          .def("getSoftwareClockState", &Q::getSoftwareClockState)
          .def("initDefaultSoftwareClockState", &Q::initDefaultSoftwareClockState)
          .def("handleSoftwareClock", &Q::handleSoftwareClock, {arg("new_state") = nullptr});
  return api;
}

// ---- the wrapped object ----

lib::Instrument& QuolvarAll::object() {
  if (released_)
    throw Error(fmt::format("The instrument of {} was released and cannot be used any more", repr()));
  if (!QuolvarObject_) throw Error(fmt::format("{} wraps no instrument object", repr()));
  return *QuolvarObject_;
}

lib::Instrument& QuolvarAll::getQuolvar() { return object(); }

void QuolvarAll::buildOrRelease(const std::function<void()>& build) {
  try {
    build();
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    releaseUnowned(importQuolvar(), QuolvarObject_.get(), log_);
    std::rethrow_exception(failure);
  }
}

Value QuolvarAll::runFunctionByName(std::string_view name, const Call& call) {
  return runObjectsFunctionOrOverriden(&object(), name, call);
}

Value QuolvarAll::runFunctionByNameCall(const std::string& name, const Value& args, const Value& kwargs) {
  if (!args.is_array())
    throw TypeError("runFunctionByName() argument 'args' must be list, not " + typeName(args));
  return runFunctionByName(name,
                           Call{Args::borrow(args.get_ref<const Value::array_t&>()), Kwargs::borrow(kwargs)});
}

Value QuolvarAll::getBackendConfiguration() { return object().getConfiguration(); }

// ---- applying a dictionary ----

void QuolvarAll::setSettings(const Value& settings) {
  applySettings(readInstrumentSettings(settings, !isVirtual_));
}

void QuolvarAll::applySettings(const InstrumentSettings& settings) {
  if (!settings.settings.empty) applyQuolvarSettings(settings.settings);
  applyChannelSettings(settings.channels);
  if (settings.softwareClock) {
    softwareClockState_ = applySoftwareClock(object(), softwareClockState_, *settings.softwareClock);
  } else {
    logger("root")->info("No software clock data in the configuration file");
  }
}

// ---- instrument facts ----

std::int64_t QuolvarAll::getPsPerClock() { return object().getPsPerClock(); }

Value QuolvarAll::getTriggerLevelRange() {
  if (object().getModel() == "Quolvar Sprint") return Value::array({0, 2.5});
  return Value::array({-2.5, 2.5});
}

std::vector<int> QuolvarAll::getConditionalFilterTrigger() { return object().getConditionalFilterTrigger(); }

std::vector<int> QuolvarAll::getConditionalFilterFiltered() {
  return object().getConditionalFilterFiltered();
}

void QuolvarAll::setConditionalFilter(const std::vector<int>& trigger, const std::vector<int>& filtered) {
  object().setConditionalFilter(trigger, filtered);
}

Value QuolvarAll::getSyncedDevices() { return Value::array(); }

Value QuolvarAll::getStatus() {
  Value lastError = lastBackendError();
  Value clock = handleSoftwareClock();
  Value out = Value::object();
  out["overflows"] = object().getOverflows();
  out["lastError"] = std::move(lastError);
  out["softwareClock"] = std::move(clock);
  return out;
}

void QuolvarAll::clearErrors() { clearBackendErrors(); }

// ---- software clock ----

void QuolvarAll::initDefaultSoftwareClockState() { softwareClockState_ = defaultSoftwareClockState(); }

Value QuolvarAll::handleSoftwareClock(const Value& newState) {
  softwareClockState_ = applySoftwareClock(object(), softwareClockState_, newState);
  return softwareClockState_;
}

}  // namespace qv::db
