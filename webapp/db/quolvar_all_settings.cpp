// The settings mapping of an instrument entry and the accessors built from setting names.
#include <fmt/format.h>

#include <cctype>
#include <nlohmann/json.hpp>

#include "core/pyhelpers.hpp"
#include "webapp/db/instrument_settings.hpp"
#include "webapp/db/quolvar_all.hpp"

namespace qv::db {
namespace {

constexpr const char* kNoSetter =
    "Quolvar has no method  called                {}. Check the json being sent from                "
    "Javascript too.";

Value asList(const Value& value) {
  if (!value.is_array()) throw TypeError("'" + typeName(value) + "' object is not a list");
  return value;
}

}  // namespace

Value QuolvarAll::getQVSettings() {
  Value filter = Value::object();
  filter["trigger"] = asList(quolvarObjectGetter("conditionalFilterTrigger"));
  filter["filtered"] = asList(quolvarObjectGetter("conditionalFilterFiltered"));
  Value out = mappingWithRoom(8);
  out["conditionalFilter"] = std::move(filter);
  out["dac_range"] = runFunctionByName("getDACRange", Call{});
  out["model"] = runFunctionByName("getModel", Call{});
  out["name"] = name_;
  out["comments"] = comments_;
  return out;
}

Value QuolvarAll::setQuolvarSettings(const Value& dictionary) {
  const QuolvarSettings settings = readQuolvarSettings(dictionary);
  if (settings.empty) return false;
  applyQuolvarSettings(settings);
  return nullptr;
}

void QuolvarAll::applyQuolvarSettings(const QuolvarSettings& settings) {
  if (const auto& filter = settings.conditionalFilter)
    quolvarObjectSetter("conditionalFilter", {Value(filter->first), Value(filter->second)});
  if (settings.name) setName(*settings.name);
  if (settings.comments) setComments(*settings.comments);
}

Value QuolvarAll::getIndexesTrueValues(const Value& values) { return indexesOfTrueValues(values); }

const Value& QuolvarAll::getKeyValue(const Value& dictionary, const std::string& key) {
  if (dictionary.is_object()) {
    if (auto it = dictionary.find(key); it != dictionary.end()) return *it;
  }
  throw Error(fmt::format(
      "You are not setting the '{}' key in the                     json or dict being sent.", key));
}

std::string QuolvarAll::xetterFunctionName(const std::string& setting, const std::string& mode) {
  if (mode != "get" && mode != "set") throw ValueError("Mode argument must be either 'get' or 'set'");
  std::string name = mode + setting;
  if (!setting.empty())
    name[mode.size()] = static_cast<char>(std::toupper(static_cast<unsigned char>(setting[0])));
  return name;
}

void QuolvarAll::quolvarObjectSetter(const std::string& setting, const std::vector<Value>& args) {
  const std::string name = xetterFunctionName(setting, "set");
  lib::Instrument& instrument = object();
  const Api::Invoker* setter = instrument.api().find(name);
  if (!setter) {
    const auto level = missingSetterLevel() == DEBUG ? spdlog::level::debug : spdlog::level::err;
    log_->log(level, fmt::runtime(kNoSetter), name);
    return;
  }
  Api::invoke(*setter, instrument, name, Call{args});
}

Value QuolvarAll::quolvarObjectGetter(const std::string& setting, const std::optional<Value>& argument) {
  const std::string name = xetterFunctionName(setting, "get");
  lib::Instrument& instrument = object();
  const Api::Invoker* getter = instrument.api().find(name);
  if (!getter) throw AttributeError("Quolvar has no method called " + name);
  Call call;
  if (argument) call.args.push_back(*argument);
  return Api::invoke(*getter, instrument, name, call);
}

int QuolvarAll::missingSetterLevel() const { return ERROR; }

}  // namespace qv::db
