#include "webapp/db/setup_document.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "core/pyhelpers.hpp"
#include "webapp/db/config_document.hpp"
#include "webapp/db/measurement_classes.hpp"
#include "webapp/db/measurement_options.hpp"
#include "webapp/db/qvdb.hpp"

namespace qv::db {
namespace {

[[noreturn]] void problem(const std::string& where, const std::string& what) {
  throw ValueError(where + " " + what);
}

// Runs a reader of one part of the document; its failure is named by the part's place.
template <class F>
auto at(const std::string& where, F read) {
  try {
    return read();
  } catch (const KeyError& e) {
    problem(where, std::string("lacks ") + e.what());
  } catch (const Error& e) {
    throw ValueError(where + ": " + e.what());
  }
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

void requireText(const Value& value, const std::string& where) {
  if (!value.is_string()) problem(where, "must be a text, not " + typeName(value));
}

// The display settings a measurement element may carry, each of the kind its setter takes.
void checkDisplayRecord(const Value& record, const std::string& where, Normalization normalization) {
  const Value& name = member(record, "pyVarName", where);
  const Value& value = member(record, "value", where);
  const std::string text = name.is_string() ? name.get<std::string>() : "";
  if (text == "name" || text == "comments") {
    requireText(value, where + ".value");
  } else if (text == "ifDataNormalized" && normalization == Normalization::ThreeWay) {
    requireText(value, where + ".value");
  } else if (text == "ifDataNormalized" || text == "hasLogYAxis" || text == "toggleStacking") {
    if (!value.is_boolean()) problem(where + ".value", "must be true or false, not " + typeName(value));
  } else {
    problem(where, "names no display setting: " + textOf(name));
  }
}

void checkExtraSettings(const Value& measurement, const std::string& where, const std::string& className) {
  const Value& extra = member(measurement, "extra_settings", where);
  if (!isCurrentLayout(measurement)) {
    if (!extra.is_object()) problem(where + ".extra_settings", "must be a mapping, not " + typeName(extra));
    for (const char* key : {"name", "comments"}) {
      if (const auto it = extra.find(key); it != extra.end())
        requireText(*it, where + ".extra_settings." + key);
    }
    return;
  }
  if (!extra.is_array()) problem(where + ".extra_settings", "must be a list, not " + typeName(extra));
  const Normalization normalization = measurementTraits(className).normalization;
  for (std::size_t i = 0; i < extra.size(); ++i) {
    checkDisplayRecord(extra[i], fmt::format("{}.extra_settings[{}]", where, i), normalization);
  }
}

std::string className(const Value& measurement, const std::string& where) {
  if (isCurrentLayout(measurement)) {
    const std::string at = where + ".read_settings";
    const Value& name = member(member(measurement, "read_settings", where), "name", at);
    requireText(name, at + ".name");
    return name.get<std::string>();
  }
  const std::string at = where + ".extra_settings";
  const Value& name = member(member(measurement, "extra_settings", where), "pyClassName", at);
  requireText(name, at + ".pyClassName");
  return name.get<std::string>();
}

MeasurementSetUp readMeasurement(const Value& measurement, const std::string& where) {
  MeasurementSetUp out;
  out.className = className(measurement, where);
  out.initSettings = listMember(measurement, "init_settings", where);
  for (std::size_t i = 0; i < out.initSettings.size(); ++i) {
    if (!out.initSettings[i].is_object())
      problem(fmt::format("{}.init_settings[{}]", where, i), "must be a mapping");
  }
  checkExtraSettings(measurement, where, out.className);
  out.extraSettings = measurement.at("extra_settings");
  out.readSettings = isCurrentLayout(measurement) ? measurement.at("read_settings") : Value::array();
  // Json settings that are no mapping hold no version: read as empty, as the measurement took
  // them (a saved set-up must restore what creating it accepted).
  out.jsonSettings = loadJsonSettings(measurement);
  if (out.jsonSettings.is_null()) {
    problem(where + ".json_settings.version",
            "is not supported: " + textOf(measurement.at("json_settings").at("version")));
  }
  out.arguments = documentArguments(out.initSettings);
  return out;
}

std::vector<Channel::Plan> readChannels(const Value& element, const std::string& where) {
  const Value& channels = listMember(element, "channels", where);
  if (channels.empty()) problem(where + ".channels", "is empty");
  std::vector<Channel::Plan> plans;
  for (std::size_t i = 0; i < channels.size(); ++i) {
    const std::string place = fmt::format("{}.channels[{}]", where, i);
    member(channels[i], "channelNumber", place);
    plans.push_back(at(place, [&] { return Channel::readMapping(channels[i]); }));
  }
  return plans;
}

InstrumentSetUp readInstrument(const Value& element, const std::string& where, std::set<std::string>& ids) {
  if (!element.is_object()) problem(where, "must be a mapping, not " + typeName(element));
  InstrumentSetUp out;
  if (const auto flag = element.find("isVirtual"); flag != element.end() && !flag->is_boolean()) {
    problem(where + ".isVirtual", "must be true or false, not " + typeName(*flag));
  }
  out.isVirtual = isVirtualElement(element);
  out.id = element.value("id", Value());
  if (out.isVirtual && !(out.id.is_string() && isRoutableId(out.id.get<std::string>()))) {
    problem(where + ".id", "must be made of ASCII letters, digits and commas for a virtual instrument, not " +
                               textOf(out.id));
  }
  if (!out.id.is_null() && !ids.insert(textOf(out.id)).second)
    problem(where + ".id", "names an instrument twice: " + textOf(out.id));
  // Not a text: opened in "Standard" after a warning. A text must name a resolution, or the restore
  // would open whatever instrument is free in its place.
  if (const auto it = element.find("resolution"); it != element.end() && it->is_string()) {
    out.resolution = it->get<std::string>();
    at(where + ".resolution", [&] { return resolutionNamed(*out.resolution); });
  }

  member(element, "settings", where);
  for (const char* key : {"name", "comments"}) {
    if (const auto it = element.find(key); it != element.end()) requireText(*it, where + "." + key);
  }
  out.settings.settings = at(where + ".settings", [&] { return readQuolvarSettings(element); });
  out.settings.channels = readChannels(element, where);
  if (const auto clock = element.find("software_clock"); clock != element.end()) {
    if (!clock->is_object()) problem(where + ".software_clock", "must be a mapping, not " + typeName(*clock));
    out.settings.softwareClock = at(where + ".software_clock", [&] { return readSoftwareClock(*clock); });
  }
  if (const auto network = element.find("qvn_server"); network != element.end() && !out.isVirtual) {
    if (!network->is_object()) problem(where + ".qvn_server", "must be a mapping, not " + typeName(*network));
    out.settings.networkServer = at(where + ".qvn_server", [&] { return readNetworkServer(*network); });
  }
  const Value& measurements = listMember(element, "measurements", where);
  for (std::size_t i = 0; i < measurements.size(); ++i) {
    out.measurements.push_back(
        readMeasurement(measurements[i], fmt::format("{}.measurements[{}]", where, i)));
  }
  return out;
}

}  // namespace

SetUp readSetUp(const Value& document) {
  const Value& quolvars = listMember(document, "quolvars", "the document");
  SetUp setUp;
  std::set<std::string> ids;
  for (std::size_t i = 0; i < quolvars.size(); ++i) {
    setUp.instruments.push_back(readInstrument(quolvars[i], fmt::format("quolvars[{}]", i), ids));
  }
  return setUp;
}

void confirmSetUp(SetUp& setUp, lib::Library& library) {
  for (std::size_t i = 0; i < setUp.instruments.size(); ++i) {
    auto& measurements = setUp.instruments[i].measurements;
    for (std::size_t j = 0; j < measurements.size(); ++j) {
      MeasurementSetUp& m = measurements[j];
      const std::string where = fmt::format("quolvars[{}].measurements[{}]", i, j);
      const lib::MeasurementConstructor* construct = library.findMeasurementClass(m.className);
      if (!isSupportedMeasurementClass(m.className) || !construct)
        problem(where, "names no supported measurement class: " + m.className);
      const Call call{{m.arguments.begin(), m.arguments.end()}};
      m.converted = at(where + ".init_settings", [&] { return construct->bind(call); });
    }
  }
}

}  // namespace qv::db
