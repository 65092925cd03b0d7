// The registry's configuration document: export, reading files and text, and the restore.
#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/pyhelpers.hpp"
#include "webapp/db/config_document.hpp"
#include "webapp/db/config_filter.hpp"
#include "webapp/db/document_reading.hpp"
#include "webapp/db/document_reads.hpp"
#include "webapp/db/measurement_options.hpp"
#include "webapp/db/quolvar_all.hpp"
#include "webapp/db/qvdb.hpp"

namespace qv::db {

namespace {

constexpr const char* kNoInstrument =
    "The file has no Virtual Quolvar defined and there is no device is connected.";

bool contains(const std::vector<std::string>& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

}  // namespace

Api QVDB::withConfigurationOperations(Api api) {
  return api
      .def("toDict", &QVDB::toDict, {arg("qv_filter") = Value::array(), arg("key_filter") = Value::array()})
      .def("save", &QVDB::save,
           {arg("path") = "", arg("qv_filter") = Value::array(), arg("key_filter") = nullptr})
      .def("getDict", &QVDB::getDict, {arg("path") = ""})
      .def("load", &QVDB::load, {arg("path") = ""})
      .def("loadFromString", &QVDB::loadFromString, {arg("contents")})
      .def("manageQuolvars", &QVDB::manageQuolvars,
           {arg("serial"), arg("active_serials"), arg("isVirtual"), arg("resolution_raw")})
      .def("load_json_settings", &QVDB::load_json_settings, {arg("measurement")});
}

// ---- export ----

Value QVDB::toDict(const std::vector<std::string>& qv_filter, const std::vector<std::string>& key_filter) {
  log_->debug("Converting database into dictionary");
  log_->debug("qv_filter = {}", Value(qv_filter));
  Value document = Value::object();
  document["QuolvarVersion"] = getBackEndVersionList();
  document["quolvars"] = Value::array();
  for (const auto& entry : getQuolvars()) {
    if (!qv_filter.empty() && !contains(qv_filter, entry->id())) {
      log_->debug("Ignoring {}", entry->id());
      continue;
    }
    // Built afresh from the entry, so filtering never reaches the entry's own settings.
    document["quolvars"].push_back(entry->getSettings());
  }
  if (!key_filter.empty()) {
    log_->debug("{}", document);
    log_->debug("Filtering out keys...");
    filterOutKeys(document, key_filter);
  }
  return document;
}

Value QVDB::save(const std::string& path, const std::vector<std::string>& qv_filter,
                 const std::optional<std::vector<std::string>>& key_filter) {
  log_->info("Saving database in {}", path);
  return toDict(qv_filter, key_filter ? *key_filter : config_ignore());
}

// ---- reading ----

// Through the same two steps as a server that reads off the loop.
Value QVDB::getDict(const std::string& path) {
  DocumentReads reads(databasePath);
  reads.getDict(path);
  return reads.apply(*this);
}

void QVDB::load(const std::string& path) {
  DocumentReads reads(databasePath);
  reads.load(path);
  reads.apply(*this);
}

Value QVDB::loadFromString(const std::string& contents) {
  DocumentReads reads(databasePath);
  reads.loadFromString(contents);
  return reads.apply(*this);
}

void QVDB::loadFile(const std::string& path) {
  log_->info("Reading database from {}", path);
  resetChecked(checkedDocument(readDocumentFile(path, true)));
}

Value QVDB::loadChecked(const CheckedDocument& checked) {
  bool restorable = false;
  try {
    confirmDocument(checked);
    const Value& quolvars = checked.document.at("quolvars");
    restorable = std::any_of(quolvars.begin(), quolvars.end(), isVirtualElement) || !scanQuolvar().empty();
  } catch (const std::exception& e) {
    log_->error("{}: {}", kFormattingError, e.what());
    throw Error(kFormattingError);
  }
  if (!restorable) return Value{{"error", {{"message", kNoInstrument}, {"status", 404}}}};
  resetChecked(checked);
  return Value{{"status", "File loaded correctly"}, {"code", 200}};
}

Value QVDB::resetChecked(const CheckedDocument& checked) {
  if (!truthy(checked.document)) return reset(checked.document);
  log_->warn("Reseting database");
  try {
    confirmDocument(checked);
  } catch (const ValueError& e) {
    log_->error("{}: {}", kFormattingError, e.what());
    throw Error(kFormattingError);
  }
  restoreChecked(checked.document);
  return nullptr;
}

// ---- restore ----

void QVDB::checkDocument(const Value& document) {
  lib::Library& library = importQuolvar();
  const auto problem = documentProblem(document, [&](const std::string& className) {
    return isSupportedMeasurementClass(className) && library.findMeasurementClass(className) != nullptr;
  });
  if (problem) throw ValueError(*problem);
}

void QVDB::confirmDocument(const CheckedDocument& checked) {
  if (checked.problem) throw ValueError(*checked.problem);
  lib::Library& library = importQuolvar();
  for (const std::string& className : checked.classes) {
    if (!isSupportedMeasurementClass(className) || library.findMeasurementClass(className) == nullptr)
      throw ValueError("names no supported measurement class: " + className);
  }
}

void QVDB::restore(const Value& document) {
  try {
    checkDocument(document);
  } catch (const ValueError& e) {
    log_->error("{}: {}", kFormattingError, e.what());
    throw Error(kFormattingError);
  }
  restoreChecked(document);
}

void QVDB::restoreChecked(const Value& document) {
  // Follows every deletion, so no element asks for an instrument an earlier one removed.
  std::vector<std::string> active;
  for (const auto& entry : getQuolvars()) active.push_back(entry->id());
  for (const Value& element : document["quolvars"]) {
    std::string resolution = "Standard";
    if (const auto it = element.find("resolution"); it != element.end() && it->is_string()) {
      resolution = it->get<std::string>();
      log_->info("Will initialize Quolvar with resolution: {}", resolution);
    } else {
      log_->warn("Not able to read resolution mode");
    }
    const std::string id =
        placeQuolvar(element.value("id", Value()), active, isVirtualElement(element), resolution);
    // The entry of exactly that id: another id that merely contains it is another instrument.
    const auto& quolvars = getQuolvars();
    const auto entry =
        std::find_if(quolvars.begin(), quolvars.end(), [&](const auto& e) { return e->id() == id; });
    if (entry == quolvars.end())
      throw Error(fmt::format("Quolvar with serial number '{}' could not be found", id));
    (*entry)->setSettings(element);
    for (const Value& measurement : element["measurements"]) {
      const bool current = isCurrentLayout(measurement);
      createMeasurement(
          id, measurementClassName(measurement), documentArguments(measurement["init_settings"]),
          Value::object(), measurement["init_settings"], measurement["extra_settings"],
          current ? measurement["read_settings"] : Value::array(), loadJsonSettings(measurement), true);
    }
  }
}

std::string QVDB::manageQuolvars(const Value& serial, std::vector<std::string> active_serials, bool isVirtual,
                                 const std::string& resolution_raw) {
  return placeQuolvar(serial, active_serials, isVirtual, resolution_raw);
}

std::string QVDB::placeQuolvar(const Value& serial, std::vector<std::string>& active, bool isVirtual,
                               const std::string& resolution) {
  const std::string text = textOf(serial);
  if (contains(active, text)) {
    deleteQuolvar(text);
    std::erase(active, text);
  } else if (!active.empty()) {
    const std::string first = active.front();
    log_->warn("Deleting active QV({}) to create a new one with the same configurations", first);
    try {
      deleteQuolvar(first);
      log_->warn("Deleted QV({})", first);
    } catch (const std::exception& e) {
      log_->warn("Problem on deleting qv {}", first);
    }
    if (!quolvarExists(first)) std::erase(active, first);
  }
  log_->warn("Trying to create qv ({})", text);
  try {
    std::string id = text;
    if (isVirtual) {
      createQuolvarVirtual(text);
    } else {
      id = textOf(createQuolvar(serial, resolution)["id"]);
    }
    log_->warn("Created qv ({})", id);
    return id;
  } catch (const std::exception&) {
    // A replay has no physical stand-in: opening whatever hardware is attached would put the
    // document's settings on an instrument nobody named.
    if (isVirtual) throw;
  }
  log_->warn("Failed to create a QV({}), creating anyways other", text);
  log_->info("resolution_raw {}", resolution);
  try {
    const std::string id = textOf(createQuolvar("", resolution)["id"]);
    log_->warn("Created other qv with resoltion ({})", id);
    return id;
  } catch (const std::exception& e) {
    log_->warn("{}", e.what());
  }
  const std::string id = textOf(createQuolvar("", "Standard")["id"]);
  log_->warn("Created qv default ({})", id);
  return id;
}

Value QVDB::load_json_settings(const Value& measurement) { return loadJsonSettings(measurement); }

}  // namespace qv::db
