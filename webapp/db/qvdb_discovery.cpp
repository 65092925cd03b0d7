// The registry's instrument discovery and connection: scan, open, register, free, remove.
#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "core/pyhelpers.hpp"
#include "webapp/db/change_log.hpp"
#include "webapp/db/measurement_entry.hpp"
#include "webapp/db/quolvar_entry.hpp"
#include "webapp/db/quolvar_virtual_entry.hpp"
#include "webapp/db/qvdb.hpp"

namespace qv::db {
namespace {

std::string alreadyRegistered(const std::string& id) {
  return fmt::format("A Quolvar with id '{}' is registered already", id);
}

// A library serial lists the instrument's own serial first, then its synced ones, separated
// by ","; each part is trimmed, and empty parts name no instrument.
struct LibrarySerial {
  std::string own;
  std::vector<std::string> synced;
};

LibrarySerial splitLibrarySerial(const std::string& text) {
  LibrarySerial out;
  std::size_t start = 0;
  for (bool first = true;; first = false) {
    const std::size_t comma = text.find(',', start);
    std::string part(strip(std::string_view(text).substr(start, comma - start)));
    if (first) {
      out.own = std::move(part);
    } else if (!part.empty()) {
      out.synced.push_back(std::move(part));
    }
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

bool contains(const std::vector<std::string>& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

std::string listText(const QuolvarList& entries) {
  std::string out = "[";
  for (const auto& entry : entries) out += (out.size() > 1 ? ", " : "") + entry->repr();
  return out + "]";
}

}  // namespace

std::string filterQuolvarSerial(const std::string& serial) { return cutCodePoints(serial, 10); }

bool isRoutableId(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ',';
  });
}

// ---- scan ----

Value QVDB::scanQuolvar(bool only_db) {
  log_->info("Scanning for Devices");
  lib::Library& library = importQuolvar();
  const std::vector<std::string> found = only_db ? std::vector<std::string>{} : library.scanQuolvar();

  log_->info("Looking for initialised quolvars");
  // Held by their 10-character cut: a found serial longer than that is still recognised.
  std::vector<std::string> activeSerials;
  Value result = Value::array();
  for (const auto& entry : getQuolvars()) result.push_back(scanElement(*entry, library, activeSerials));

  log_->info("Looking for uninitialised quolvars");
  for (const std::string& serial : found) {
    if (contains(activeSerials, filterQuolvarSerial(serial))) continue;
    Value element = Value::object();
    element["id"] = filterQuolvarSerial(serial);
    element["model"] = modelOrNull(library, serial, log_);
    element["active"] = 0;
    result.push_back(std::move(element));
  }
  if (log_->should_log(spdlog::level::debug)) {
    log_->debug("{}", textOf(getQuolvarsDict()));
    log_->debug("{}", textOf(result));
  }
  return result;
}

// The active element of one registered instrument; adds its synced serials and its id to the
// active serials.
Value QVDB::scanElement(QuolvarAll& entry, lib::Library& library, std::vector<std::string>& activeSerials) {
  Value measurements = Value::array();
  for (MeasurementEntry* measurement : getMeasurementsByQuolvarId(entry.id())) {
    measurements.push_back(Value{{"id", measurement->id()},
                                 {"pyClassName", measurement->getPyClassName()},
                                 {"recording", measurement->isRecording()}});
  }
  Value synced = Value::array();
  for (const Value& device : entry.getSyncedDevices()) {
    activeSerials.push_back(filterQuolvarSerial(textOf(getKey(device, "serial"))));
    synced.push_back(device);
  }
  // An instrument already named by another one's synced list is not asked through its own object.
  const Value model = contains(activeSerials, filterQuolvarSerial(entry.id()))
                          ? modelOrNull(library, entry.id(), log_)
                          : entry.runFunctionByName("getModel", Call{});
  Value element = Value::object();
  element["id"] = filterQuolvarSerial(entry.id());
  element["active"] = 1;
  element["syncedDevices"] = std::move(synced);
  element["qvConfiguration"] = entry.getQuolvar().getConfiguration();
  element["model"] = model;
  element["measurements"] = std::move(measurements);
  activeSerials.push_back(filterQuolvarSerial(entry.id()));
  return element;
}

// ---- connect ----

lib::Resolution resolutionNamed(const std::string& raw) {
  if (raw == "Standard") return lib::Resolution::Standard;
  if (raw == "HighResA") return lib::Resolution::HighResA;
  if (raw == "HighResB") return lib::Resolution::HighResB;
  if (raw == "HighResC") return lib::Resolution::HighResC;
  throw Error("Unknown resolution: " + raw);
}

lib::Resolution QVDB::textToResolution(const std::string& raw) { return resolutionNamed(raw); }

Value QVDB::createQuolvar(const Value& serial, const std::string& resolution_raw) {
  if (!serial.is_string() && !serial.is_number()) {
    throw TypeError("createQuolvar() argument 'serial' must be str or a number, not " + typeName(serial));
  }
  log_->info("Creating Quolvar instance... with resolution: {}", resolution_raw);
  // One id names one instrument, physical or virtual: asked before the library opens anything.
  if (const std::string wanted = filterQuolvarSerial(textOf(serial));
      !wanted.empty() && quolvarExists(wanted))
    throw ValueError(alreadyRegistered(wanted));
  const lib::Resolution resolution = textToResolution(resolution_raw);
  lib::Library& library = importQuolvar();
  std::unique_ptr<lib::Instrument> object;
  try {
    object = library.createQuolvar(textOf(serial), resolution);
  } catch (const std::exception& e) {
    log_->error("{}", e.what());
  }
  if (!object) throw Error(fmt::format("Could not open Quolvar with {} serial number", textOf(serial)));

  LibrarySerial parts;
  try {
    const std::string librarySerial = object->getSerial();
    log_->info("serial: {}", librarySerial);
    parts = splitLibrarySerial(librarySerial);
  } catch (...) {
    releaseUnowned(library, object.get(), log_);
    throw;
  }
  log_->debug("Quolvar instance created succesfully");
  const std::string id = filterQuolvarSerial(parts.own);
  if (quolvarExists(id)) {
    // Opened under another name (an empty serial lets the library choose): released unregistered.
    releaseUnowned(library, object.get(), log_);
    throw ValueError(alreadyRegistered(id));
  }
  QuolvarAll& entry = addQuolvar(std::move(object), id, false, parts.synced);
  Value out = Value::object();
  out["id"] = entry.id();
  out["qvConfiguration"] = entry.getQuolvar().getConfiguration();
  return out;
}

// A virtual id must be reachable by the instrument route and name one instrument only.
void QVDB::checkVirtualId(const std::string& serial) {
  if (!isRoutableId(serial)) {
    throw ValueError(fmt::format(
        "A virtual Quolvar id must be made of ASCII letters, digits and commas, not '{}'", serial));
  }
  if (quolvarExists(serial)) throw ValueError(alreadyRegistered(serial));
}

Value QVDB::createQuolvarVirtual(const std::string& serial) {
  log_->info("Creating Virtual Quolvar instance...");
  checkVirtualId(serial);
  lib::Library& library = importQuolvar();
  std::unique_ptr<lib::VirtualInstrument> object;
  try {
    object = library.createQuolvarVirtual();
  } catch (const std::exception& e) {
    log_->error("{}", e.what());
  }
  if (!object) throw Error("Could not create Virtual Quolvar");
  log_->debug("Virtual Quolvar instance created succesfully");
  QuolvarAll& entry = addQuolvar(std::move(object), serial, true);
  return Value{{"qvConfiguration", entry.getQuolvar().getConfiguration()}};
}

// ---- registering ----

QuolvarAll& QVDB::addQuolvar(std::unique_ptr<lib::Instrument> object, const std::string& serial,
                             bool isVirtual, const std::vector<std::string>& synced) {
  if (!object) throw Error("There is no instrument object to register");
  log_->debug("Creating a Quolvar entry...");
  // The entry releases the object itself when it cannot be built around it.
  std::unique_ptr<QuolvarAll> entry;
  if (isVirtual) {
    entry = std::make_unique<QuolvarVirtualEntry>(importQuolvar(), std::move(object), serial);
  } else {
    entry = std::make_unique<QuolvarEntry>(importQuolvar(), std::move(object), serial, synced);
  }
  log_->debug("Adding entry to the database...");
  QuolvarAll& added = *entry;
  addQuolvarEntry(std::move(entry));
  return added;
}

void QVDB::addQuolvarEntry(std::unique_ptr<QuolvarAll> entry) {
  entry->setDB(this);
  const std::string id = entry->id();
  getQuolvars().push_back(std::move(entry));
  noteChange("instrument", {id}, "opened");
  log_->debug("Quolvars now in the db:\n\t\t\t {}", listText(getQuolvars()));
}

// ---- removing ----

bool QVDB::removeQuolvarEntry(const Value& serial) {
  const std::string wanted = textOf(serial);
  log_->debug("Removing Quolvar entry with serial = {}", wanted);
  auto& quolvars = getQuolvars();
  const auto entry =
      std::find_if(quolvars.begin(), quolvars.end(), [&](const auto& e) { return e->id() == wanted; });
  if (entry == quolvars.end())
    throw Error(fmt::format("The Quolvar entry with serial {} could not be found!", wanted));
  NoteOnExit note("instrument", {wanted}, "freed");
  // Its measurements read from the instrument object that goes with the entry.
  deleteQuolvarsMeasurements(**entry);
  quolvars.erase(entry);
  log_->debug("QuolvarEntry removed succesfully");
  return true;
}

void QVDB::deleteQuolvarsMeasurements(QuolvarAll& entry) {
  log_->info("Deleting all Quolvar's measurements...");
  std::vector<std::string> ids;
  for (MeasurementEntry* measurement : getMeasurementsByQuolvarId(entry.id()))
    ids.push_back(measurement->id());
  for (const std::string& id : ids) removeMeasurementById(id);
}

bool QVDB::deleteQuolvar(const Value& serial) {
  lib::Library& library = importQuolvar();
  QuolvarAll& entry = getQuolvarById(serial);
  const std::string given = textOf(serial);
  log_->debug("Freeing Quolvar instance with serial = {}", given);
  if (entry.isReleased()) {
    // An earlier deletion released it but could not finish the removal: only that is left.
    log_->debug("The instrument of {} was released before", entry.repr());
  } else {
    // Measurements read from the object: they are stopped and removed before it is released.
    try {
      deleteQuolvarsMeasurements(entry);
    } catch (const std::exception& e) {
      log_->error("The measurements of {} could not all be removed: {}", entry.repr(), e.what());
    }
    if (!library.freeQuolvar(entry.getQuolvar())) {
      throw Error(fmt::format("Quolvar with serial {} could not be freed", given));
    }
    entry.markReleased();
  }
  log_->debug("Quolvar instance with serial = {} freed succesfully", given);
  try {
    deleteQuolvarsMeasurements(entry);
    // The entry found, by its own id: a serial that is only part of it must not leave it behind.
    // A copy: the entry, and its id with it, is destroyed by the removal.
    const std::string id = entry.id();
    removeQuolvarEntry(id);
  } catch (const std::exception& e) {
    log_->error("Quolvar with serial {} was freed but could not be removed: {}", given, e.what());
    return false;
  }
  return true;
}

std::int64_t QVDB::deleteAllQuolvars(const std::vector<Value>& active_serials) {
  log_->warn("Deleting all quolvars");
  for (const Value& serial : active_serials) deleteQuolvar(serial);
  return 0;
}

// ---- by name: arguments no JSON value can name ----

namespace {
[[noreturn]] void refuseObjectArgument(const char* op, const char* kind) {
  throw TypeError(fmt::format("{}() takes {}, which cannot be sent by name", op, kind));
}
}  // namespace

Value QVDB::addQuolvarByName(const Call&) {
  refuseObjectArgument("addQuolvar", "a library instrument object");
}

Value QVDB::addQuolvarEntryByName(const Call&) {
  refuseObjectArgument("addQuolvarEntry", "an instrument entry");
}

Value QVDB::deleteQuolvarsMeasurementsByName(const Call&) {
  refuseObjectArgument("deleteQuolvarsMeasurements", "an instrument entry");
}

}  // namespace qv::db
