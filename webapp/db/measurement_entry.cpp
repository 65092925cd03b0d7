#include "webapp/db/measurement_entry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <nlohmann/json.hpp>

#include "core/forwarding.hpp"
#include "core/pyhelpers.hpp"
#include "webapp/db/init_settings_diff.hpp"
#include "webapp/db/quolvar_all.hpp"
#include "webapp/db/recording.hpp"

namespace qv::db {
namespace {

std::map<std::string, std::int64_t>& classCounts() {
  static std::map<std::string, std::int64_t> counts;
  return counts;
}

// Ids come from one process-wide counter: unlike an object's address, a number is never reused.
std::string nextObjectNumber() {
  static std::uint64_t next = 0;
  return std::to_string(++next);
}

}  // namespace

std::vector<Value> constructorArguments(const Value& initSettings) {
  if (!initSettings.is_array())
    throw TypeError("init_settings must be a list of records, not " + typeName(initSettings));
  std::vector<Value> args;
  for (const Value& record : initSettings) {
    if (!record.is_object()) throw TypeError("an init setting must be a mapping, not " + typeName(record));
    if (truthy(record.value("args", Value(false)))) args.push_back(record.value("value", Value(nullptr)));
  }
  return args;
}

MeasurementEntry::MeasurementEntry(std::unique_ptr<lib::Measurement> object, QuolvarAll& quolvar,
                                   std::string pyClassName, Value init_settings, const Value& extra_settings,
                                   Value read_settings, Value json_settings)
    : DatabaseEntity("MeasurementEntry", quolvar.importQuolvar()),
      MeasurementObject_(std::move(object)),
      quolvar_(quolvar),
      id_(nextObjectNumber()),
      objectId_(id_),
      pyClassName_(std::move(pyClassName)),
      traits_(measurementTraits(pyClassName_)),
      options_(isSupportedMeasurementClass(pyClassName_) ? getMeasurementOptions(pyClassName_)
                                                         : MeasurementOptions{}),
      init_settings_(std::move(init_settings)),
      read_settings_(std::move(read_settings)),
      json_settings_(std::move(json_settings)) {
  const bool oldLayout = read_settings_.is_array() && read_settings_.empty();
  extra_settings_ =
      oldLayout ? bindFromOldExtraSettings(extra_settings) : bindFromLoadedExtraSettings(extra_settings);
  const std::int64_t count = ++classCounts()[pyClassName_];
  applyBoundSettings();
  name_ = defaultName(pyClassName_, count);
}

MeasurementEntry::~MeasurementEntry() = default;

const MeasurementOptions& MeasurementEntry::getSettingsOptions() const {
  if (options_.empty()) getMeasurementOptions(pyClassName_);  // raises the table's error
  return options_;
}

void MeasurementEntry::applyBoundSettings() {
  for (const Value& record : extra_settings_) {
    const std::string& name = record.at("pyVarName").get_ref<const std::string&>();
    const Value& value = record.at("value");
    if (threeWayNormalization() && name == "ifDataNormalized") {
      ifDataNormalizedCountsPerPs_ = value == "ps";
      ifDataNormalizedG2_ = value == "g2";
    }
    if (name == "name") name_ = value;
    if (name == "comments") comments_ = value;
    if (name == "ifDataNormalized") ifDataNormalized_ = value;
    if (name == "hasLogYAxis") hasLogYAxis_ = value;
    if (name == "toggleStacking") toggleStacking_ = value;
  }
}

std::int64_t MeasurementEntry::measurementCount(const std::string& pyClassName) {
  const auto& counts = classCounts();
  const auto found = counts.find(pyClassName);
  return found == counts.end() ? 0 : found->second;
}

std::string MeasurementEntry::defaultName(const std::string& pyClassName, std::int64_t count) {
  std::string out;
  for (char c : pyClassName) {
    if (std::isupper(static_cast<unsigned char>(c))) out += ' ';
    out += c;
  }
  out += ' ';
  if (count > 1) out += std::to_string(count);
  return out;
}

const Api& MeasurementEntry::classApi() {
  using M = MeasurementEntry;
  static const Api api =
      Api(DatabaseEntity::classApi())
          // identity
          .def("getPyClassName", &M::getPyClassName)
          .def("getQuolvar", &M::getQuolvar)
          .def("getQuolvarsId", &M::getQuolvarsId)
          .def("getIdFromMeasurementObject", &M::getIdFromMeasurementObject)
          .def("getMeasurementObject", &M::getMeasurementObject)
          .defRaw("setMeasurementObject", &M::setMeasurementObjectByName)
          .def("getIsRunning", &M::getIsRunning)
          .def("getMeasurementCount", &M::getMeasurementCount)
          // names and flags
          .def("getName", &M::getName)
          .def("setName", &M::setName, {arg("name")})
          .def("getComments", &M::getComments)
          .def("setComments", &M::setComments, {arg("comments")})
          .def("getIfDataNormalized", &M::getIfDataNormalized)
          .def("setIfDataNormalized", &M::setIfDataNormalized, {arg("value")})
          .def("getIfDataNormalizedCountsPerPs", &M::getIfDataNormalizedCountsPerPs)
          .def("setIfDataNormalizedCountsPerPs", &M::setIfDataNormalizedCountsPerPs, {arg("value")})
          .def("getIfDataNormalizedG2", &M::getIfDataNormalizedG2)
          .def("setIfDataNormalizedG2", &M::setIfDataNormalizedG2, {arg("value")})
          .def("getHasLogYAxis", &M::getHasLogYAxis)
          .def("setHasLogYAxis", &M::setHasLogYAxis, {arg("value")})
          .def("getToggleStacking", &M::getToggleStacking)
          .def("setToggleStacking", &M::setToggleStacking, {arg("toggleStacking")})
          .def("getIfDataNormalizedType", &M::getIfDataNormalizedType)
          .def("getNormalizationByType", &M::getNormalizationByType, {arg("typeNormalization")})
          // dispatch and lifecycle
          .defRaw("runFunctionByName", &M::runFunctionByNameCall)
          .def("initSettingsChanged", &M::initSettingsChanged, {arg("newInitSettings")})
          .def("resetMeasurement", &M::resetMeasurement, {arg("init_settings")})
          .def("setSettings", &M::setSettings, {arg("settingsDict")})
          // helpers
          .def("getObjectByPyVarName", &M::getObjectByPyVarName, {arg("listObjects"), arg("pyVarName")})
          .def("getNameFromSetting", &M::getNameFromSetting, {arg("setting")})
          .def("getCommentsFromSetting", &M::getCommentsFromSetting, {arg("setting")})
          .def("hasDataNormalized", &M::hasDataNormalized, {arg("extraSettings")})
          .def("hasLogYAxisProperty", &M::hasLogYAxisProperty, {arg("extraSettings")})
          .def("hasToggleStacking", &M::hasToggleStacking, {arg("extraSettings")})
          .def("getMeasurementsWithIfDataNormalized", &M::getMeasurementsWithIfDataNormalized)
          .def("getMeasurementsWithLogYAxis", &M::getMeasurementsWithLogYAxis)
          .def("isNumber", &M::isNumber, {arg("stringNumber")})
          // settings export and binding
          .def("getSettings", &M::getSettings)
          .def("getEntrySettings", &M::getEntrySettings)
          .def("getMeasurementSettings", &M::getMeasurementSettings)
          .def("getMeasurementObjectOption", &M::getMeasurementObjectOptionByName,
               {arg("option"), arg("settings") = false})
          .def("getSettingsOptions", &M::getSettingsOptionsByName)
          .def("jsonify", &M::jsonify, {arg("value")})
          .def("getExtraPyVarNames", &M::getExtraPyVarNames)
          .def("bindFromOldExtraSettings", &M::bindFromOldExtraSettings, {arg("extraSettings")})
          .def("bindFromLoadedExtraSettings", &M::bindFromLoadedExtraSettings, {arg("extraSettings")})
          .def("getInitSettings", &M::getInitSettings)
          .def("setInitSettings", &M::setInitSettings, {arg("settings")})
          .def("getExtraSettings", &M::getExtraSettings)
          .def("setExtraSettings", &M::setExtraSettings, {arg("settings")})
          .def("getReadSettings", &M::getReadSettings)
          .def("setReadSettings", &M::setReadSettings, {arg("settings")})
          .def("getJsonSettings", &M::getJsonSettings)
          .def("setJsonSettings", &M::setJsonSettings, {arg("settings")})
          // data
          .def("getData", &M::getData)
          .def("getCorrelationNormalizedDataWithErrorBars", &M::getCorrelationNormalizedDataWithErrorBars)
          .def("getDataNormalizedCountsPerPs", &M::getDataNormalizedCountsPerPs)
          .def("getDataNormalizedG2", &M::getDataNormalizedG2)
          // recording
          .def("startRecording", &M::startRecording,
               {arg("interval") = 1.0, arg("format") = "hdf5", arg("name") = nullptr,
                arg("duration") = nullptr, arg("frames") = nullptr})
          .def("stopRecording", &M::stopRecording)
          .def("getRecordingStatus", &M::getRecordingStatus);
  return api;
}

// ---- identity ----

std::string MeasurementEntry::getQuolvarsId() const { return quolvar_.id(); }

void MeasurementEntry::setMeasurementObject(std::unique_ptr<lib::Measurement> object) {
  if (!object) throw ValueError("a measurement entry needs a measurement object");
  MeasurementObject_ = std::move(object);
  objectId_ = nextObjectNumber();
  constructorOptions_.clear();
}

Value MeasurementEntry::setMeasurementObjectByName(const Call&) {
  throw TypeError("setMeasurementObject() takes a library measurement object, which cannot be sent by name");
}

Value MeasurementEntry::getIsRunning() { return MeasurementObject_->isRunning(); }

// ---- names and flags ----

void MeasurementEntry::syncExtraRecord(std::string_view pyVarName, const Value& value) {
  for (Value& record : extra_settings_) {
    if (record.is_object() && record.value("pyVarName", Value()) == pyVarName) {
      record["value"] = value;
      return;
    }
  }
}

void MeasurementEntry::syncNormalizationRecord() {
  if (!threeWayNormalization()) return;
  for (Value& record : extra_settings_) {
    if (record.is_object() && record.value("pyVarName", Value()) == "ifDataNormalized") {
      record["value"] = getIfDataNormalizedType();
      record["defaultSelected"] = record["value"];
      return;
    }
  }
}

void MeasurementEntry::setName(const std::string& name) {
  name_ = name;
  syncExtraRecord("name", name);
}

void MeasurementEntry::setComments(const std::string& comments) {
  comments_ = comments;
  syncExtraRecord("comments", comments);
}

void MeasurementEntry::setIfDataNormalized(bool value) {
  ifDataNormalized_ = value;
  // The log-bin histogram's record carries the three-way choice, which follows its two flags.
  if (!threeWayNormalization()) syncExtraRecord("ifDataNormalized", value);
}

void MeasurementEntry::setIfDataNormalizedCountsPerPs(bool value) {
  ifDataNormalizedCountsPerPs_ = value;
  syncNormalizationRecord();
}

void MeasurementEntry::setIfDataNormalizedG2(bool value) {
  ifDataNormalizedG2_ = value;
  syncNormalizationRecord();
}

void MeasurementEntry::setHasLogYAxis(bool value) {
  hasLogYAxis_ = value;
  syncExtraRecord("hasLogYAxis", value);
}

void MeasurementEntry::setToggleStacking(bool toggleStacking) {
  toggleStacking_ = toggleStacking;
  syncExtraRecord("toggleStacking", toggleStacking);
}

std::string MeasurementEntry::getIfDataNormalizedType() const {
  if (truthy(ifDataNormalizedCountsPerPs_)) return "ps";
  if (truthy(ifDataNormalizedG2_)) return "g2";
  return "off";
}

std::string MeasurementEntry::getNormalizationByType(const Value& typeNormalization) {
  return typeNormalization == "ps" ? "ifDataNormalizedCountsPerPs" : "ifDataNormalizedG2";
}

// ---- dispatch ----

Value MeasurementEntry::runFunctionByName(std::string_view name, const Call& call) {
  // Library results are plain values already: jsonify has nothing left to convert.
  return runObjectsFunctionOrOverriden(MeasurementObject_.get(), name, call);
}

Value MeasurementEntry::runFunctionByNameCall(const Call& call) {
  const Forwarded f = takeLeading("runFunctionByName", {"fName"}, call);
  return runFunctionByName(detail::fromValue<std::string>("runFunctionByName", "fName", *f.leading[0]),
                           f.rest);
}

// ---- re-creation ----

bool MeasurementEntry::initSettingsChanged(const Value& newInitSettings) {
  if (auto difference = initSettingsDifference(init_settings_, newInitSettings)) {
    log_->debug("init_settings have changed in the element: {}", cutCodePoints(*difference, 30));
    return true;
  }
  log_->debug("init_settings have not changed");
  return false;
}

void MeasurementEntry::resetMeasurement(const Value& init_settings) {
  log_->debug("Deleting measurement...");
  lib::Library& library = importQuolvar();
  const lib::MeasurementConstructor* construct = library.findMeasurementClass(pyClassName_);
  if (!construct) throw RuntimeError(fmt::format("The class '{}' does not exist", pyClassName_));
  // Built before the old one is touched: a failure leaves the running measurement as it was.
  std::unique_ptr<lib::Measurement> fresh =
      (*construct)(quolvar_.getQuolvar(), Call{constructorArguments(init_settings)});
  MeasurementObject_->stop();
  init_settings_ = init_settings;
  setMeasurementObject(std::move(fresh));
}

namespace {

// A record's "value" when the incoming list has one for that name; KeyError otherwise.
const Value& incomingValue(const Value& incoming, std::string_view pyVarName) {
  for (const Value& record : incoming) {
    if (record.at("pyVarName") == pyVarName) return getKey(record, "value");
  }
  throw KeyError("value");
}

// The value a display setter takes, as its binding converts it: a text for the name and the
// comments, True or False for a flag.
void checkDisplayValue(const std::string& setter, const Value& value) {
  if (setter == "setName" || setter == "setComments") {
    if (!value.is_string())
      detail::throwConversion(setter, setter == "setName" ? "name" : "comments", "str", value);
  } else if (!value.is_boolean()) {
    detail::throwConversion(setter, setter == "setToggleStacking" ? "toggleStacking" : "value", "bool",
                            value);
  }
}

}  // namespace

std::vector<MeasurementEntry::SetterCall> MeasurementEntry::setterCalls(
    Value& incoming, const MeasurementOptions& options) const {
  std::vector<SetterCall> calls;
  for (std::size_t i = 0; i < incoming.size(); ++i) {
    Value& record = incoming[i];
    std::string name = record.at("pyVarName").get<std::string>();
    if (threeWayNormalization() && name == "ifDataNormalized") {
      const Value choice = record.value("value", Value());
      if (choice == "ps") {
        calls.push_back({"setIfDataNormalizedG2", false});
        name = "ifDataNormalizedCountsPerPs";
        record["value"] = true;
      } else if (choice == "g2") {
        calls.push_back({"setIfDataNormalizedCountsPerPs", false});
        name = "ifDataNormalizedG2";
        record["value"] = true;
      } else if (choice == "off") {
        name = "ifDataNormalizedG2";
        record["value"] = false;
        calls.push_back({"setIfDataNormalizedG2", false});
        calls.push_back({"setIfDataNormalizedCountsPerPs", false});
      }
    }
    const auto option = std::find_if(options.begin(), options.end(),
                                     [&](const PropertyParameter& o) { return o.getName() == name; });
    if (option == options.end() || !option->hasSetter()) continue;
    Value value = record.contains("value") ? record["value"]
                                           : getObjectByPyVarName(incoming, name).value("value", Value());
    log_->debug("Trying to set {} to {}", name, cutCodePoints(textOf(value), 10));
    if (!value.is_null()) calls.push_back({option->getSetter(), std::move(value)});
  }
  return calls;
}

void MeasurementEntry::setSettings(const Value& settingsDict) {
  log_->debug("Setting settings for {} ", repr());
  const Value& newInit = getKey(settingsDict, "init_settings");
  const Value& newJson = getKey(settingsDict, "json_settings");
  Value incoming = getKey(settingsDict, "extra_settings");
  // Everything the copy below needs is checked first, so a refused call changes nothing.
  if (!incoming.is_array())
    throw TypeError("extra_settings must be a list of records, not " + typeName(incoming));
  for (const Value& record : incoming) {
    if (const Value& name = getKey(record, "pyVarName"); !name.is_string())
      throw TypeError("an extra setting's pyVarName must be a text, not " + typeName(name));
  }
  const MeasurementOptions& options = getSettingsOptions();
  incomingValue(incoming, "name");
  incomingValue(incoming, "comments");
  for (const char* flag : {"ifDataNormalized", "hasLogYAxis", "toggleStacking"}) {
    if (!getObjectByPyVarName(extra_settings_, flag).empty()) incomingValue(incoming, flag);
  }

  const std::vector<SetterCall> calls = setterCalls(incoming, options);
  for (const auto& [setter, value] : calls) checkDisplayValue(setter, value);

  if (initSettingsChanged(newInit)) {
    log_->warn("Initialization settings changed, resetting the measurement");
    resetMeasurement(newInit);
  }
  for (const auto& [setter, value] : calls) runFunctionByName(setter, Call{{value}});

  auto copyValue = [&](const char* pyVarName) {
    for (Value& stored : extra_settings_) {
      if (stored.is_object() && stored.value("pyVarName", Value()) == pyVarName) {
        stored["value"] = incomingValue(incoming, pyVarName);
        return;
      }
    }
  };
  copyValue("name");
  copyValue("comments");
  copyValue("ifDataNormalized");
  syncNormalizationRecord();
  copyValue("hasLogYAxis");
  copyValue("toggleStacking");
  json_settings_ = newJson;
}

// ---- helpers over settings records ----

Value MeasurementEntry::getObjectByPyVarName(const Value& listObjects, const std::string& pyVarName) {
  if (listObjects.is_array()) {
    for (const Value& record : listObjects) {
      if (record.is_object() && record.value("pyVarName", Value()) == pyVarName) return record;
    }
  }
  return Value::object();
}

Value MeasurementEntry::getNameFromSetting(const Value& setting) const {
  return setting.is_object() && setting.contains("value") ? setting["value"] : Value(pyClassName_);
}

Value MeasurementEntry::getCommentsFromSetting(const Value& setting) {
  return setting.is_object() && setting.contains("value") ? setting["value"] : Value("");
}

bool MeasurementEntry::hasDataNormalized(const Value& extraSettings) {
  return !getObjectByPyVarName(extraSettings, "ifDataNormalized").empty();
}

bool MeasurementEntry::hasLogYAxisProperty(const Value& extraSettings) {
  return !getObjectByPyVarName(extraSettings, "hasLogYAxis").empty();
}

bool MeasurementEntry::hasToggleStacking(const Value& extraSettings) {
  return !getObjectByPyVarName(extraSettings, "toggleStacking").empty();
}

std::vector<std::string> MeasurementEntry::getMeasurementsWithIfDataNormalized() {
  return measurementClassNames(
      [](const MeasurementClass& c) { return c.normalization == Normalization::OnOff; });
}

std::vector<std::string> MeasurementEntry::getMeasurementsWithLogYAxis() {
  return measurementClassNames([](const MeasurementClass& c) { return c.logAxis; });
}

bool MeasurementEntry::isNumber(const Value& stringNumber) {
  if (stringNumber.is_number() || stringNumber.is_boolean()) return true;  // True is the number 1
  if (!stringNumber.is_string()) return false;
  try {
    toInt(stringNumber);
    return true;
  } catch (const Error&) {
    return false;
  }
}

}  // namespace qv::db
