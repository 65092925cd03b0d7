// The registry's measurement operations: create, register and remove measurement entries.
#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/pyhelpers.hpp"
#include "webapp/db/measurement_entry.hpp"
#include "webapp/db/quolvar_all.hpp"
#include "webapp/db/qvdb.hpp"

namespace qv::db {
namespace {

// A document restores a timed run stopped and empty, for the front-end to start again.
bool asksForTimedRun(const Value& jsonSettings) {
  if (!jsonSettings.is_object())
    throw TypeError("json settings of a restored measurement must be a mapping, not " +
                    typeName(jsonSettings));
  if (!jsonSettings.contains("runStartForInfo")) return false;
  const Value& info = jsonSettings["runStartForInfo"];
  if (!info.is_object() || !info.contains("startForType")) return false;
  const Value& type = info["startForType"];
  return type == "startFor" || type == "startForClear" || type == "startForClearCyclic";
}

}  // namespace

std::unique_ptr<lib::Measurement> QVDB::constructMeasurement(lib::Library& library, QuolvarAll& quolvar,
                                                             const std::string& pyClassName, const Call& call,
                                                             const Value& json_settings, bool from_reset) {
  try {
    log_->debug("Getting '{}' constructor from Quolvar module", pyClassName);
    const lib::MeasurementConstructor* construct = library.findMeasurementClass(pyClassName);
    if (!construct) throw RuntimeError(fmt::format("The class '{}' does not exist", pyClassName));
    log_->debug("Initialising measurement");
    std::unique_ptr<lib::Measurement> object;
    try {
      object = (*construct)(quolvar.getQuolvar(), call);
      if (from_reset && asksForTimedRun(json_settings)) {
        object->stop();
        object->clear();
      }
    } catch (const std::exception& e) {
      log_->error("{}", describeError(e));
      throw RuntimeError(fmt::format("Failed initialisation of measurement '{}'", pyClassName));
    }
    return object;
  } catch (const std::exception& e) {
    log_->error("{}", e.what());
    throw RuntimeError();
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
  QuolvarAll& quolvar = getQuolvarById(qvId);
  // Refused before anything is made: an entry of an unsupported class could never be exported.
  if (!isSupportedMeasurementClass(pyClassName))
    throw RuntimeError("pyClassName must be a valid Quolvar measurement class name");

  std::unique_ptr<lib::Measurement> object = constructMeasurement(
      library, quolvar, pyClassName, Call{{args.begin(), args.end()}, kwargs}, json_settings, from_reset);

  log_->debug("Initializing measurement entry");
  std::unique_ptr<MeasurementEntry> entry;
  try {
    entry = std::make_unique<MeasurementEntry>(std::move(object), quolvar, pyClassName, init_settings,
                                               extra_settings, read_settings, json_settings);
  } catch (const std::exception& e) {
    log_->error("{}", describeError(e));
    throw Error("Error initialising measurement entry in the database");
  }
  entry->setInitSettings(init_settings);
  MeasurementEntry& added = *entry;
  addMeasurementEntry(std::move(entry));
  log_->info("Measurement -{} for QV = {} was created succesfully", pyClassName, textOf(qvId));
  return Value::array({added.id(), added.getMeasurementSettings()});
}

void QVDB::addMeasurementEntry(std::unique_ptr<MeasurementEntry> measurement) {
  getMeasurements().push_back(std::move(measurement));
}

void QVDB::removeMeasurementById(const Value& mId) {
  log_->info("Removing measurement ({})", mId);
  MeasurementEntry* entry = getMeasurementById(mId);
  if (!entry) return;
  entry->runFunctionByName("stop", Call{});
  std::erase_if(getMeasurements(), [&](const auto& m) { return m.get() == entry; });
}

Value QVDB::addMeasurementEntryByName(const Call&) {
  throw TypeError("addMeasurementEntry() takes a measurement entry, which cannot be sent by name");
}

}  // namespace qv::db
