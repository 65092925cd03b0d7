#include "webapp/db/config_document.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/errors.hpp"
#include "core/pyhelpers.hpp"

namespace qv::db {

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

}  // namespace qv::db
