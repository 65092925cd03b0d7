#include "webapp/db/instrument_settings.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/api.hpp"
#include "core/pyhelpers.hpp"

namespace qv::db {
namespace {

constexpr const char* kNoChannels =
    "The settings for the Quolvar must have a key                     named 'channels'";

const Value& keyValue(const Value& dictionary, const std::string& key) {
  if (dictionary.is_object()) {
    if (auto it = dictionary.find(key); it != dictionary.end()) return *it;
  }
  throw Error(fmt::format(
      "You are not setting the '{}' key in the                     json or dict being sent.", key));
}

std::string textSetting(const char* key, const Value& value) {
  if (!value.is_string())
    throw TypeError(fmt::format("The instrument's {} must be a text, not {}", key, typeName(value)));
  return value.get<std::string>();
}

}  // namespace

Value indexesOfTrueValues(const Value& values) {
  if (values.is_array()) return values;
  if (!values.is_object()) throw TypeError("Wrong data structure on hardware filter operation");
  Value out = Value::array();
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (truthy(it.value())) out.push_back(toInt(Value(it.key())));
  }
  return out;
}

QuolvarSettings readQuolvarSettings(const Value& dictionary) {
  Value settings = keyValue(dictionary, "settings");
  if (!settings.is_object())
    throw TypeError("The instrument settings must be a mapping, not " + typeName(settings));
  // Older documents kept name and comments beside "settings".
  for (const char* key : {"name", "comments"}) {
    if (!dictionary.contains(key)) break;
    settings[key] = dictionary.at(key);
  }
  QuolvarSettings out;
  out.empty = settings.empty();
  if (const auto filter = settings.find("conditionalFilter"); filter != settings.end()) {
    // As the library's setConditionalFilter converts its two lists.
    const Value trigger = indexesOfTrueValues(getKey(*filter, "trigger"));
    const Value filtered = indexesOfTrueValues(getKey(*filter, "filtered"));
    out.conditionalFilter.emplace(
        detail::fromValue<std::vector<int>>("setConditionalFilter", "trigger", trigger),
        detail::fromValue<std::vector<int>>("setConditionalFilter", "filtered", filtered));
  }
  if (const auto name = settings.find("name"); name != settings.end()) out.name = textSetting("name", *name);
  if (const auto comments = settings.find("comments"); comments != settings.end())
    out.comments = textSetting("comments", *comments);
  if (const auto normalization = settings.find("normalization"); normalization != settings.end())
    out.normalization = detail::fromValue<bool>("setNormalization", "value", *normalization);
  return out;
}

InstrumentSettings readInstrumentSettings(const Value& dictionary, bool physical) {
  InstrumentSettings out;
  out.settings = readQuolvarSettings(dictionary);
  const Value& channels = keyValue(dictionary, "channels");
  if (!truthy(channels)) throw Error(kNoChannels);
  out.channels = Channel::readMappings(channels);
  if (const auto clock = dictionary.find("software_clock"); clock != dictionary.end())
    out.softwareClock = readSoftwareClock(*clock);
  if (const auto network = dictionary.find("qvn_server"); physical && network != dictionary.end())
    out.networkServer = readNetworkServer(*network);
  return out;
}

}  // namespace qv::db
