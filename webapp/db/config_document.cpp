#include "webapp/db/config_document.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>

#include "core/errors.hpp"
#include "core/pyhelpers.hpp"
#include "webapp/db/qvdb.hpp"

namespace qv::db {
namespace {

constexpr std::array<std::string_view, 5> kDisplaySettings = {"ifDataNormalized", "hasLogYAxis", "name",
                                                              "comments", "toggleStacking"};

// A problem found while checking: the text says where and what.
struct Problem {
  std::string text;
};

[[noreturn]] void problem(const std::string& where, const std::string& what) {
  throw Problem{where + ": " + what};
}

const Value& member(const Value& mapping, const std::string& key, const std::string& where) {
  if (!mapping.is_object()) problem(where, "must be a mapping, not " + typeName(mapping));
  const auto it = mapping.find(key);
  if (it == mapping.end()) problem(where, "lacks '" + key + "'");
  return *it;
}

const Value& listMember(const Value& mapping, const std::string& key, const std::string& where) {
  const Value& value = member(mapping, key, where);
  if (!value.is_array()) problem(where + "." + key, "must be a list, not " + typeName(value));
  return value;
}

void optionalMapping(const Value& mapping, const std::string& key, const std::string& where) {
  const auto it = mapping.find(key);
  if (it != mapping.end() && !it->is_object()) problem(where + "." + key, "must be a mapping");
}

void checkFilterList(const Value& filter, const std::string& key, const std::string& where) {
  const Value& value = member(filter, key, where);
  if (!value.is_array() && !value.is_object()) problem(where + "." + key, "must be a list or a mapping");
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) toInt(Value(it.key()));
  } else {
    for (const Value& channel : value) toInt(channel);
  }
}

void checkSettings(const Value& element, const std::string& where) {
  const Value& settings = member(element, "settings", where);
  if (!settings.is_object()) problem(where + ".settings", "must be a mapping");
  if (const auto filter = settings.find("conditionalFilter"); filter != settings.end()) {
    checkFilterList(*filter, "trigger", where + ".settings.conditionalFilter");
    checkFilterList(*filter, "filtered", where + ".settings.conditionalFilter");
  }
}

// The conversions the channels make when they apply the list.
void checkChannels(const Value& element, const std::string& where) {
  const Value& channels = listMember(element, "channels", where);
  if (channels.empty()) problem(where + ".channels", "is empty");
  for (std::size_t i = 0; i < channels.size(); ++i) {
    const std::string at = fmt::format("{}.channels[{}]", where, i);
    toInt(member(channels[i], "channelNumber", at));
    for (auto it = channels[i].begin(); it != channels[i].end(); ++it) {
      if (it.key() == "triggerLevel") {
        toFloat(it.value());
      } else if (it.key() == "deadtime" || it.key() == "inputDelay" || it.key() == "eventDivider") {
        toInt(it.value());
      } else if (it.key() == "testSignal" && !it.value().is_boolean()) {
        problem(at + ".testSignal", "must be true or false");
      }
    }
  }
}

void checkExtraSettings(const Value& measurement, const std::string& where) {
  const Value& extra = member(measurement, "extra_settings", where);
  if (!isCurrentLayout(measurement)) {
    if (!member(extra, "pyClassName", where + ".extra_settings").is_string()) {
      problem(where + ".extra_settings.pyClassName", "must be a text");
    }
    return;
  }
  if (!member(measurement, "read_settings", where).is_object() ||
      !member(measurement["read_settings"], "name", where + ".read_settings").is_string()) {
    problem(where + ".read_settings.name", "must be a text");
  }
  if (!extra.is_array()) problem(where + ".extra_settings", "must be a list");
  for (std::size_t i = 0; i < extra.size(); ++i) {
    const std::string at = fmt::format("{}.extra_settings[{}]", where, i);
    const Value& name = member(extra[i], "pyVarName", at);
    member(extra[i], "value", at);
    if (!name.is_string() || std::find(kDisplaySettings.begin(), kDisplaySettings.end(),
                                       name.get<std::string>()) == kDisplaySettings.end()) {
      problem(at, "names no display setting: " + textOf(name));
    }
  }
}

void checkMeasurement(const Value& measurement, const std::string& where,
                      const std::function<bool(const std::string&)>& supportedClass) {
  for (const Value& record : listMember(measurement, "init_settings", where)) {
    if (!record.is_object()) problem(where + ".init_settings", "holds a record that is not a mapping");
  }
  checkExtraSettings(measurement, where);
  const std::string className = measurementClassName(measurement);
  if (!supportedClass(className)) problem(where, "names no supported measurement class: " + className);
  const auto json = measurement.find("json_settings");
  if (json != measurement.end() && !json->is_null() && !json->is_object()) {
    problem(where + ".json_settings", "must be a mapping");
  }
  if (loadJsonSettings(measurement).is_null()) {
    problem(where + ".json_settings.version",
            "is not supported: " + textOf(measurement["json_settings"]["version"]));
  }
}

void checkInstrument(const Value& element, const std::string& where, std::set<std::string>& ids,
                     const std::function<bool(const std::string&)>& supportedClass) {
  if (!element.is_object()) problem(where, "must be a mapping");
  const Value id = element.value("id", Value());
  if (isVirtualElement(element) && !(id.is_string() && isRoutableId(id.get<std::string>()))) {
    problem(where + ".id", "a virtual id must be made of ASCII letters, digits and commas: " + textOf(id));
  }
  if (!id.is_null() && !ids.insert(textOf(id)).second)
    problem(where + ".id", "names an instrument twice: " + textOf(id));
  checkSettings(element, where);
  checkChannels(element, where);
  optionalMapping(element, "software_clock", where);
  optionalMapping(element, "qvn_server", where);
  const Value& measurements = listMember(element, "measurements", where);
  for (std::size_t i = 0; i < measurements.size(); ++i) {
    checkMeasurement(measurements[i], fmt::format("{}.measurements[{}]", where, i), supportedClass);
  }
}

}  // namespace

bool isVirtualElement(const Value& element) {
  const auto flag = element.find("isVirtual");
  return flag != element.end() && flag->is_boolean() && flag->get<bool>();
}

bool isCurrentLayout(const Value& measurement) {
  return measurement.is_object() && measurement.contains("read_settings");
}

std::string measurementClassName(const Value& measurement) {
  const Value& name = isCurrentLayout(measurement)
                          ? getKey(getKey(measurement, "read_settings"), "name")
                          : getKey(getKey(measurement, "extra_settings"), "pyClassName");
  return textOf(name);
}

Value documentArguments(const Value& initSettings) {
  Value out = Value::array();
  for (const Value& record : initSettings) {
    if (!record.is_object() || !truthy(record.value("args", Value()))) continue;
    const Value value = record.value("value", Value());
    if (!value.is_null()) out.push_back(value);
  }
  return out;
}

Value loadJsonSettings(const Value& measurement) {
  const auto json = measurement.find("json_settings");
  if (json == measurement.end() || !json->is_object() || !json->contains("version")) return Value::object();
  const Value& version = json->at("version");
  if (pyEqual(version, -1)) {
    Value migrated = *json;
    migrated["version"] = 0;
    return migrated;
  }
  if (pyEqual(version, 0)) return *json;
  return nullptr;
}

std::optional<std::string> documentProblem(const Value& document,
                                           const std::function<bool(const std::string&)>& supportedClass) {
  try {
    const Value& quolvars = listMember(document, "quolvars", "the document");
    std::set<std::string> ids;
    for (std::size_t i = 0; i < quolvars.size(); ++i) {
      checkInstrument(quolvars[i], fmt::format("quolvars[{}]", i), ids, supportedClass);
    }
  } catch (const Problem& p) {
    return p.text;
  } catch (const Error& e) {  // a value that does not convert
    return std::string(e.what());
  }
  return std::nullopt;
}

}  // namespace qv::db
