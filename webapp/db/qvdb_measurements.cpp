// The registry's measurement operations: create, register and remove measurement entries.
#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/pyhelpers.hpp"
#include "webapp/db/change_log.hpp"
#include "webapp/db/config_document.hpp"
#include "webapp/db/measurement_entry.hpp"
#include "webapp/db/quolvar_all.hpp"
#include "webapp/db/qvdb.hpp"

namespace qv::db {
namespace {

// A document restores a timed run stopped and empty, for the front-end to start again. Json
// settings that are no mapping ask for nothing; only their absence (null) is refused.
bool asksForTimedRun(const Value& jsonSettings) {
  if (jsonSettings.is_null()) throw TypeError("json settings of a restored measurement must not be None");
  if (!jsonSettings.is_object() || !jsonSettings.contains("runStartForInfo")) return false;
  const Value& info = jsonSettings["runStartForInfo"];
  if (!info.is_object() || !info.contains("startForType")) return false;
  const Value& type = info["startForType"];
  return type == "startFor" || type == "startForClear" || type == "startForClearCyclic";
}

// Init settings are records the measurement can be made again from: a list of mappings.
void requireInitSettings(const Value& initSettings) {
  if (!initSettings.is_array())
    throw TypeError("init_settings must be a list of records, not " + typeName(initSettings));
  for (const Value& record : initSettings) {
    if (!record.is_object()) throw TypeError("an init setting must be a mapping, not " + typeName(record));
  }
}

// Given init settings are what a saved set-up makes the measurement again from: their arguments
// must fit the class, or that set-up could never be restored.
void requireRestorable(const lib::MeasurementConstructor& construct, const std::string& pyClassName,
                       const Value& initSettings) {
  if (initSettings.empty()) return;
  const Value arguments = documentArguments(initSettings);
  try {
    construct.bind(Call{{arguments.begin(), arguments.end()}});
  } catch (const Error& e) {
    throw TypeError(fmt::format("init_settings cannot make a {} again: {}", pyClassName, e.what()));
  }
}

// The init settings of a measurement created from bare arguments: one record per constructor
// parameter, in order, as the front-end's form builds them, so a saved set-up can make it again.
Value derivedInitSettings(const lib::MeasurementConstructor& construct, const Call& call) {
  const std::vector<Value> values = construct.bind(call);
  const std::vector<Param>& params = construct.params();
  Value records = Value::array();
  for (std::size_t i = 0; i < values.size(); ++i) {
    Value record = Value::object();
    if (i < params.size()) record["pyVarName"] = params[i].name;
    record["value"] = values[i];
    record["args"] = true;
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace

const lib::MeasurementConstructor& QVDB::measurementClass(lib::Library& library,
                                                          const std::string& pyClassName) {
  log_->debug("Getting '{}' constructor from Quolvar module", pyClassName);
  const lib::MeasurementConstructor* construct = library.findMeasurementClass(pyClassName);
  if (!construct) throw RuntimeError(fmt::format("The class '{}' does not exist", pyClassName));
  return *construct;
}

std::unique_ptr<lib::Measurement> QVDB::constructMeasurement(const lib::MeasurementConstructor& construct,
                                                             QuolvarAll& quolvar,
                                                             const std::string& pyClassName, const Call& call,
                                                             const Value& json_settings, bool from_reset) {
  log_->debug("Initialising measurement");
  try {
    std::unique_ptr<lib::Measurement> object = construct(quolvar.getQuolvar(), call);
    if (from_reset && asksForTimedRun(json_settings)) {
      object->stop();
      object->clear();
    }
    return object;
  } catch (const std::exception& e) {
    log_->error("{}", describeError(e));
    const std::string text =
        fmt::format("Failed initialisation of measurement '{}': {}", pyClassName, e.what());
    log_->error("{}", text);
    throw RuntimeError(text);
  }
}

Value QVDB::createMeasurement(const Value& qvId, const std::string& pyClassName, const Value& args,
                              const Value& kwargs, const Value& init_settings, const Value& extra_settings,
                              const Value& read_settings, const Value& json_settings, bool from_reset) {
  lib::Library& library = importQuolvar();
  log_->debug("Trying to create a Measurement instance of {}", pyClassName);
  log_->debug("Argument to initialise {} are args = '{}' and kwargs = '{}'", pyClassName, args, kwargs);
  if (!args.is_array())
    throw TypeError("createMeasurement() argument 'args' must be list, not " + typeName(args));
  if (!kwargs.is_null() && !kwargs.is_object())
    throw TypeError("createMeasurement() argument 'kwargs' must be a mapping, not " + typeName(kwargs));
  requireInitSettings(init_settings);
  QuolvarAll& quolvar = getQuolvarById(qvId);
  // Refused before anything is made: an entry of an unsupported class could never be exported.
  if (!isSupportedMeasurementClass(pyClassName))
    throw RuntimeError("pyClassName must be a valid Quolvar measurement class name");

  const Call call{{args.begin(), args.end()}, kwargs};
  const lib::MeasurementConstructor* construct = nullptr;
  try {
    construct = &measurementClass(library, pyClassName);
  } catch (const std::exception& e) {
    log_->error("{}", e.what());
    throw;
  }
  requireRestorable(*construct, pyClassName, init_settings);
  std::unique_ptr<lib::Measurement> object =
      constructMeasurement(*construct, quolvar, pyClassName, call, json_settings, from_reset);
  Value initSettings = init_settings;
  if (initSettings.empty() && construct->params().empty() && call.kwargs.size() != 0) {
    log_->warn("{} does not name its parameters: made from named arguments, it cannot be restored",
               pyClassName);
  } else if (initSettings.empty()) {
    initSettings = derivedInitSettings(*construct, call);  // binds as the constructor just did
  }

  log_->debug("Initializing measurement entry");
  std::unique_ptr<MeasurementEntry> entry;
  try {
    entry = std::make_unique<MeasurementEntry>(std::move(object), quolvar, pyClassName, initSettings,
                                               extra_settings, read_settings, json_settings);
  } catch (const std::exception& e) {
    log_->error("{}", describeError(e));
    throw Error("Error initialising measurement entry in the database");
  }
  entry->setInitSettings(initSettings);
  MeasurementEntry& added = *entry;
  addMeasurementEntry(std::move(entry));
  log_->info("Measurement -{} for QV = {} was created succesfully", pyClassName, textOf(qvId));
  return Value::array({added.id(), added.getMeasurementSettings()});
}

void QVDB::addMeasurementEntry(std::unique_ptr<MeasurementEntry> measurement) {
  const std::string id = measurement->id();
  getMeasurements().push_back(std::move(measurement));
  noteChange("measurement", {id}, "created");
}

void QVDB::removeMeasurementById(const Value& mId) {
  log_->info("Removing measurement ({})", mId);
  MeasurementEntry* entry = getMeasurementById(mId);
  if (!entry) return;
  NoteOnExit note("measurement", {entry->id()}, "removed");
  entry->runFunctionByName("stop", Call{});
  std::erase_if(getMeasurements(), [&](const auto& m) { return m.get() == entry; });
}

Value QVDB::addMeasurementEntryByName(const Call&) {
  throw TypeError("addMeasurementEntry() takes a measurement entry, which cannot be sent by name");
}

}  // namespace qv::db
