// An instrument entry's link to the registry and the helpers its measurements use.
#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/pyhelpers.hpp"
#include "webapp/db/measurement_entry.hpp"
#include "webapp/db/quolvar_all.hpp"
#include "webapp/db/qvdb.hpp"

namespace qv::db {
namespace {

std::string withoutBlanks(std::string text) {
  std::erase(text, ' ');
  return text;
}

}  // namespace

QVDB& QuolvarAll::getDB() {
  if (!database_) {
    const std::string message = "This " + className() + " is not associated with any database";
    log_->info("{}", message);
    throw Error(message);
  }
  return *database_;
}

Value QuolvarAll::measurementElements() {
  Value out = Value::array();
  for (MeasurementEntry* measurement : getMeasurements()) {
    Value element;
    try {
      element = measurement->getSettings();
    } catch (const std::exception& e) {
      // Among dozens of measurements, the one that failed.
      throw ErrorWithin(e, fmt::format("{} (in the settings of measurement {}, a {})", e.what(),
                                       measurement->id(), measurement->getPyClassName()));
    }
    element["read_settings"] = Value{{"name", measurement->getPyClassName()}};
    out.push_back(std::move(element));
  }
  return out;
}

std::vector<MeasurementEntry*> QuolvarAll::getMeasurements() {
  if (!database_) return {};
  return database_->getMeasurementsByQuolvarId(id());
}

Value QuolvarAll::getCountPyClassName() {
  Value counts = Value::object();
  for (MeasurementEntry* measurement : getMeasurements()) {
    const std::string& name = measurement->getPyClassName();
    counts[name] = counts.value(name, 0) + 1;
  }
  return counts;
}

std::int64_t QuolvarAll::getSettingIndex(const std::string& pyVarName, const Value& options) {
  if (options.is_array()) {
    for (std::size_t i = 0; i < options.size(); ++i) {
      if (getKey(options[i], "pyVarName") == pyVarName) return static_cast<std::int64_t>(i);
    }
  }
  throw Error(fmt::format("Setting with PyVarName {} has not been found by getSettingIndex()", pyVarName));
}

Value QuolvarAll::getSettingByPyVarName(const std::string& pyVarName, const Value& options) {
  if (options.is_array()) {
    for (const Value& option : options) {
      if (getKey(option, "pyVarName") == pyVarName) return option;
    }
  }
  throw Error(
      fmt::format("Setting with PyVarName {} has not been found by getSettingByPyVarName()", pyVarName));
}

Value QuolvarAll::bindFromExtra(Value entryOptions, const Value& extraOptions, const std::string& className) {
  const auto nameAt = static_cast<std::size_t>(getSettingIndex("name", entryOptions));
  const auto commentsAt = static_cast<std::size_t>(getSettingIndex("comments", entryOptions));
  const Value& name = getKey(entryOptions[nameAt], "value");
  // Only a name that is still the class name (blanks aside) gives way to the extra one.
  if (!name.is_string() || withoutBlanks(name.get<std::string>()) != withoutBlanks(className))
    return entryOptions;
  entryOptions[nameAt]["value"] = getKey(getSettingByPyVarName("name", extraOptions), "value");
  entryOptions[commentsAt]["value"] = getKey(getSettingByPyVarName("comments", extraOptions), "value");
  return entryOptions;
}

}  // namespace qv::db
