// A measurement entry's settings: how it reports them (the measurement element of the
// configuration document) and how extra settings of either document layout are bound.
#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/number_list.hpp"
#include "core/pyhelpers.hpp"
#include "webapp/db/measurement_entry.hpp"

namespace qv::db {
namespace {

struct DisplaySetting {
  std::string_view pyVarName;
  std::string_view displayName;
  std::string_view inputType;
};

constexpr DisplaySetting kDisplaySettings[] = {
    {"ifDataNormalized", "Normalized data", "radioInput"}, {"hasLogYAxis", "Y Axis Scale", "radioInput"},
    {"name", "Measurement's name", "textInput"},           {"comments", "Comments", "textAreaInput"},
    {"toggleStacking", "Toggle Stacking", "radioInput"},
};

const DisplaySetting* findDisplaySetting(std::string_view pyVarName) {
  for (const auto& setting : kDisplaySettings) {
    if (setting.pyVarName == pyVarName) return &setting;
  }
  return nullptr;
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

Value choice(Value value, std::string_view label) {
  Value out = Value::object();
  out["value"] = std::move(value);
  out["disabled"] = false;
  out["name"] = label;
  return out;
}

// Two choices, false then true; the initial one is the one equal to `initial`.
Value onOffChoices(std::string_view offLabel, std::string_view onLabel, const Value& initial) {
  Value off = choice(false, offLabel);
  off["init"] = initial == false;
  Value on = choice(true, onLabel);
  on["init"] = initial == true;
  return Value::array({std::move(off), std::move(on)});
}

Value threeWayChoices() {
  return Value::array({choice("off", "Off"), choice("g2", "g(2)"), choice("ps", "1 ps")});
}

// The choice list of an on/off display setting; current-layout lists name the linear axis
// "Normal", older ones "Linear".
Value flagChoices(std::string_view pyVarName, const Value& initial, bool currentLayout) {
  if (pyVarName == "hasLogYAxis")
    return onOffChoices(currentLayout ? "Normal" : "Linear", "Logarithmic", initial);
  return onOffChoices("Off", "On", initial);
}

// A default flag record that the current-layout binding adds: value false, no "args".
Value defaultFlagRecord(std::string_view pyVarName) {
  const DisplaySetting& setting = *findDisplaySetting(pyVarName);
  Value record = Value::object();
  record["pyVarName"] = setting.pyVarName;
  record["displayName"] = setting.displayName;
  record["required"] = false;
  record["value"] = false;
  record["inputType"] = setting.inputType;
  record["options"] = flagChoices(pyVarName, false, true);
  return record;
}

// The log-bin histogram's three-way normalisation, "off", for a binding that found none: its
// export and its read-out then always agree on one choice.
Value defaultThreeWayRecord() {
  Value record = defaultFlagRecord("ifDataNormalized");
  record["value"] = "off";
  record["defaultSelected"] = "off";
  record["options"] = threeWayChoices();
  return record;
}

void insertAt(Value& list, std::size_t position, Value record) {
  position = std::min(position, list.size());
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(position), std::move(record));
}

bool holds(const Value& records, std::string_view pyVarName) {
  return std::any_of(records.begin(), records.end(),
                     [&](const Value& r) { return r.value("pyVarName", Value()) == pyVarName; });
}

}  // namespace

// ---- reporting ----

Value MeasurementEntry::getSettings() {
  log_->debug("Getting settings for {} ({})", pyClassName_, id_);
  Value out = mappingWithRoom(9);  // the instrument adds "read_settings"
  out["id"] = id_;
  out["isRunning"] = runFunctionByName("isRunning", Call{});
  out["recording"] = isRecording();
  out["init_settings"] = init_settings_;
  out["settings"] = getMeasurementSettings();
  out["extra_settings"] = getEntrySettings();
  out["json_settings"] = json_settings_;
  out["qvId"] = getQuolvarsId();
  return out;
}

Value MeasurementEntry::liveValues() {
  // The option "running" is read through isRunning, which comes first here.
  static constexpr std::string_view kLiveOptions[] = {"ready", "counts"};
  Value out = Value::array({runFunctionByName("isRunning", Call{}), isRecording()});
  for (const PropertyParameter& option : getSettingsOptions()) {
    if (std::find(std::begin(kLiveOptions), std::end(kLiveOptions), option.getName()) !=
        std::end(kLiveOptions))
      out.push_back(getMeasurementObjectOption(option));
  }
  return out;
}

Value MeasurementEntry::getEntrySettings() {
  std::vector<std::string> held;
  for (const Value& record : extra_settings_) held.push_back(getKey(record, "pyVarName").get<std::string>());
  bool normalizationReported = false;
  Value out = Value::array();
  for (const PropertyParameter& option : getSettingsOptions()) {
    const std::string& optionName = option.getName();
    const bool pairOption = optionName == "ifDataNormalizedCountsPerPs" || optionName == "ifDataNormalizedG2";
    const std::string settingName = pairOption ? "ifDataNormalized" : optionName;
    if (!contains(held, settingName)) continue;
    if (pairOption && normalizationReported) continue;
    Value value;
    if (threeWayNormalization() && settingName == "ifDataNormalized") {
      value = getIfDataNormalizedType();
      normalizationReported = true;
    } else {
      value = getKey(getObjectByPyVarName(extra_settings_, settingName), "value");
      if (settingName == "name" && value == "") value = getName();
    }
    out.push_back(Value{{"pyVarName", settingName}, {"value", std::move(value)}});
  }
  return out;
}

Value MeasurementEntry::getMeasurementSettings() {
  const MeasurementOptions& options = getSettingsOptions();
  Value settings = mappingWithRoom(options.size());
  for (const PropertyParameter& option : options) getMeasurementObjectOption(option, &settings);
  return settings;
}

Value MeasurementEntry::getMeasurementObjectOption(const PropertyParameter& option, Value* settings) {
  if (!option.hasGetter()) return nullptr;
  const std::string getter = option.getGetter();
  log_->debug("Getting option {} because it has the getter {}", option.getName(), getter);
  Value value = fixedByConstructor(option.getName()) ? constructorOption(option.getName(), getter)
                                                     : runFunctionByName(getter, Call{});
  if (log_->should_log(spdlog::level::debug))
    log_->debug("Value {}... for getter {}", cutCodePoints(textOf(value), 20), getter);
  if (!settings) return value;
  (*settings)[option.getName()] = std::move(value);
  return nullptr;
}

Value MeasurementEntry::constructorOption(const std::string& name, const std::string& getter) {
  for (const auto& [known, value] : constructorOptions_) {
    if (known == name) return value;
  }
  // Written in every settings reply and unchanged until the measurement is made again: its
  // text is kept with it.
  Value value = withWireText(runFunctionByName(getter, Call{}));
  constructorOptions_.emplace_back(name, value);
  return value;
}

Value MeasurementEntry::getMeasurementObjectOptionByName(const Value& option, const Value& settings) {
  // By name an option is given by its name (or a descriptor mapping with it), one of the class's.
  const Value& name = option.is_object() ? getKey(option, "variableName") : option;
  if (!name.is_string()) throw TypeError("an option is named by a text, not " + typeName(name));
  const std::string wanted = name.get<std::string>();
  for (const PropertyParameter& known : getSettingsOptions()) {
    if (known.getName() != wanted) continue;
    if (!settings.is_object()) return getMeasurementObjectOption(known);
    Value ignored = settings;  // a copy: nothing of the caller's can be written by name
    return getMeasurementObjectOption(known, &ignored);
  }
  throw ValueError(fmt::format("{} has no option '{}'", pyClassName_, wanted));
}

Value MeasurementEntry::getSettingsOptionsByName() const {
  Value out = Value::array();
  for (const PropertyParameter& option : getSettingsOptions()) out.push_back(option.toJson());
  return out;
}

// ---- binding ----

Value MeasurementEntry::bindFromOldExtraSettings(Value extraSettings) const {
  if (!extraSettings.is_object())
    throw TypeError("extra settings of the older layout must be a mapping, not " + typeName(extraSettings));
  // Display flags start off whatever the older document held.
  const bool onOff = traits_.normalization == Normalization::OnOff;
  if (onOff) extraSettings["ifDataNormalized"] = false;
  if (traits_.logAxis) extraSettings["hasLogYAxis"] = false;
  if (traits_.stacking) extraSettings["toggleStacking"] = false;

  Value bound = Value::array();
  for (auto it = extraSettings.begin(); it != extraSettings.end(); ++it) {
    const DisplaySetting* setting = findDisplaySetting(it.key());
    if (!setting) continue;
    Value record = Value::object();
    record["pyVarName"] = setting->pyVarName;
    record["value"] = it.value();
    record["displayName"] = setting->displayName;
    record["required"] = false;
    const bool isFlag = setting->inputType == "radioInput";
    if (isFlag) {
      record["options"] = flagChoices(setting->pyVarName, false, false);
    } else {
      record["args"] = true;
    }
    record["inputType"] = setting->inputType;
    if (setting->pyVarName == "ifDataNormalized") {
      insertAt(bound, 0, std::move(record));
    } else if (setting->pyVarName == "hasLogYAxis") {
      insertAt(bound, onOff ? 1 : 0, std::move(record));
    } else {
      bound.push_back(std::move(record));
    }
  }
  if (threeWayNormalization() && !holds(bound, "ifDataNormalized"))
    insertAt(bound, 0, defaultThreeWayRecord());
  return bound;
}

Value MeasurementEntry::bindFromLoadedExtraSettings(const Value& extraSettings) const {
  if (!extraSettings.is_array())
    throw TypeError("extra settings must be a list of records, not " + typeName(extraSettings));
  Value bound = Value::array();
  bool normalizationSet = false;
  bool logAxisSet = false;
  for (const Value& loaded : extraSettings) {
    const Value& name = getKey(loaded, "pyVarName");
    const Value& value = getKey(loaded, "value");
    const DisplaySetting* setting =
        name.is_string() ? findDisplaySetting(name.get_ref<const std::string&>()) : nullptr;
    if (!setting)
      throw ValueError(fmt::format("'{}' is not a display setting of a measurement", textOf(name)));
    Value record = Value::object();
    record["pyVarName"] = setting->pyVarName;
    record["displayName"] = setting->displayName;
    record["required"] = false;
    record["value"] = value;
    record["inputType"] = setting->inputType;
    if (setting->pyVarName == "ifDataNormalized") {
      normalizationSet = true;
      if (threeWayNormalization()) {
        record["defaultSelected"] = value;
        record["options"] = threeWayChoices();
      } else {
        record["options"] = flagChoices(setting->pyVarName, value, true);
      }
    } else if (setting->pyVarName == "hasLogYAxis" || setting->pyVarName == "toggleStacking") {
      logAxisSet = logAxisSet || setting->pyVarName == "hasLogYAxis";
      record["options"] = flagChoices(setting->pyVarName, value, true);
    }
    if (setting->pyVarName != "toggleStacking") record["args"] = true;
    bound.push_back(std::move(record));
  }
  if (!normalizationSet && traits_.normalization == Normalization::OnOff)
    insertAt(bound, 0, defaultFlagRecord("ifDataNormalized"));
  if (!logAxisSet && traits_.logAxis)
    insertAt(bound, holds(bound, "ifDataNormalized") ? 1 : 0, defaultFlagRecord("hasLogYAxis"));
  if (threeWayNormalization() && !normalizationSet) insertAt(bound, 0, defaultThreeWayRecord());
  return bound;
}

// ---- the four settings groups, stored and handed out as they are ----

Value MeasurementEntry::getInitSettings() const {
  log_->debug("Getting init_settings for {} ({})", pyClassName_, id_);
  return init_settings_;
}

void MeasurementEntry::setInitSettings(const Value& settings) {
  log_->debug("Setting init_settings for {} ({})", pyClassName_, id_);
  init_settings_ = settings;
}

Value MeasurementEntry::getExtraSettings() const {
  log_->debug("Getting extra_settings for {} ({})", pyClassName_, id_);
  return extra_settings_;
}

void MeasurementEntry::setExtraSettings(const Value& settings) {
  log_->debug("Setting extra_settings for {} ({})", pyClassName_, id_);
  // Every settings report (and so every backup before a restore) reads each record's name and value.
  if (!settings.is_array())
    throw TypeError("extra_settings must be a list of records, not " + typeName(settings));
  for (const Value& record : settings) {
    const bool named = record.is_object() && record.contains("pyVarName") && record["pyVarName"].is_string();
    if (!named || !record.contains("value"))
      throw TypeError(
          fmt::format("an extra setting is a mapping with a text 'pyVarName' and a 'value', not {}",
                      cutCodePoints(textOf(record), 200)));
  }
  extra_settings_ = settings;
}

Value MeasurementEntry::getReadSettings() const {
  log_->debug("Getting read_settings for {} ({})", pyClassName_, id_);
  return read_settings_;
}

void MeasurementEntry::setReadSettings(const Value& settings) {
  log_->debug("Setting read_settings for {} ({})", pyClassName_, id_);
  read_settings_ = settings;
}

Value MeasurementEntry::getJsonSettings() const {
  log_->debug("Getting json_settings for {} ({})", pyClassName_, id_);
  return json_settings_;
}

void MeasurementEntry::setJsonSettings(const Value& settings) {
  log_->debug("Setting json_settings for {} ({})", pyClassName_, id_);
  log_->debug("{}", settings);
  json_settings_ = settings;
}

}  // namespace qv::db
