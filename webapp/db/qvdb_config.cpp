// The registry's configuration document: export, reading files and text, and the restore.
#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/pyhelpers.hpp"
#include "webapp/db/change_log.hpp"
#include "webapp/db/config_document.hpp"
#include "webapp/db/config_filter.hpp"
#include "webapp/db/document_reading.hpp"
#include "webapp/db/document_reads.hpp"
#include "webapp/db/pending_restore.hpp"
#include "webapp/db/quolvar_all.hpp"
#include "webapp/db/qvdb.hpp"
#include "webapp/db/setup_backup.hpp"
#include "webapp/db/setup_document.hpp"

namespace qv::db {

namespace {

// Between a failed restore's reason and the backup's path; the front-end finds the path after it.
constexpr const char* kBackupNote = "The set-up before the restore was saved in ";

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
      .def("loadBackup", &QVDB::loadBackup, {arg("name")})
      .def("listBackups", &QVDB::listBackups)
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

Value QVDB::loadBackup(const std::string& name) {
  DocumentReads reads(databasePath);
  reads.loadBackup(name);
  return reads.apply(*this);
}

std::vector<std::string> QVDB::listBackups() { return backupNames(backupFolder()); }

Value QVDB::loadChecked(const CheckedDocument& checked) {
  return restoreHere(*beginRestore(checked, RestoreKind::Load));
}

Value QVDB::resetChecked(const CheckedDocument& checked) {
  return restoreHere(*beginRestore(checked, RestoreKind::Reset));
}

// ---- restore ----

SetUp QVDB::confirmedSetUp(const CheckedDocument& checked) {
  try {
    if (checked.problem) throw ValueError(*checked.problem);
    SetUp setUp = *checked.setUp;
    confirmSetUp(setUp, importQuolvar());
    return setUp;
  } catch (const Error& e) {
    const std::string text = fmt::format("{}: {}", kFormattingError, e.what());
    log_->error("{}", text);
    throw Error(text);
  }
}

std::shared_ptr<PendingRestore> QVDB::beginRestore(const CheckedDocument& checked, RestoreKind kind) {
  auto restore = std::make_shared<PendingRestore>();
  if (kind != RestoreKind::Load && !truthy(checked.document)) {
    restore->done_ = true;
    restore->answer_ = reset(checked.document);
    if (kind == RestoreKind::File) restore->answer_ = nullptr;
    return restore;
  }
  if (restoreRunning_)
    throw RuntimeError(
        "Another restore is under way; this one changed nothing. Try again once it has ended.");
  restore->setUp_ = confirmedSetUp(checked);
  if (kind == RestoreKind::Load) {
    bool restorable = false;
    try {
      restorable = std::any_of(restore->setUp_.instruments.begin(), restore->setUp_.instruments.end(),
                               [](const InstrumentSetUp& i) { return i.isVirtual; }) ||
                   !scanQuolvar().empty();
    } catch (const std::exception& e) {
      log_->error("{}: {}", kFormattingError, e.what());
      throw Error(fmt::format("{}: {}", kFormattingError, e.what()));
    }
    if (!restorable) {
      restore->done_ = true;
      restore->answer_ = Value{{"error", {{"message", kNoInstrument}, {"status", 404}}}};
      return restore;
    }
    restore->answer_ = Value{{"status", "File loaded correctly"}, {"code", 200}};
  }
  log_->warn("Reseting database");
  // Only a set-up that is about to be replaced is saved; an empty registry has nothing to lose.
  if (!restore->setUp_.instruments.empty() && !getQuolvars().empty()) {
    restore->folder_ = backupFolder();
    takeRunningSetUp(*restore);
    restoreRunning_ = true;
  }
  return restore;
}

void QVDB::takeRunningSetUp(PendingRestore& restore) {
  try {
    restore.toWrite_ = save();
    restore.generation_ = generation();
  } catch (const std::exception& e) {
    restoreRunning_ = false;
    backupFailed(kindAndText(e));
  }
}

void QVDB::backupFailed(const std::string& reason) {
  // Nothing is replaced that could not be given back.
  const std::string text = "The running set-up could not be saved, so the restore changed nothing: " + reason;
  log_->error("{}", text);
  throw Error(text);
}

void QVDB::checkBackup(PendingRestore& restore) {
  // Two writes that each found the set-up changed meanwhile; a third that fails alike gives up.
  constexpr int kWrites = 3;
  if (restore.failure_) {
    restoreRunning_ = false;
    backupFailed(*restore.failure_);
  }
  log_->info("Saved the running set-up in {}", *restore.path_);
  // Requests served while the backup was written may have changed the set-up it holds.
  if (restore.generation_ == generation()) return;
  if (getQuolvars().empty()) {
    restore.path_.reset();  // nothing left to replace, nothing to give back
    return;
  }
  takeRunningSetUp(restore);
  if (*restore.toWrite_ == restore.written_) {
    restore.toWrite_.reset();
    return;
  }
  if (restore.writes_ < kWrites) return;
  restoreRunning_ = false;
  backupFailed("it changed while it was written, " + std::to_string(kWrites) + " times");
}

Value QVDB::finishRestore(PendingRestore& restore) {
  if (!restore.done_) {
    restore.done_ = true;
    restoreRunning_ = false;
    NoteOnExit note("registry", {}, "restore");
    restoreSetUp(restore.setUp_, restore.path_);
  }
  return std::move(restore.answer_);
}

Value QVDB::restoreHere(PendingRestore& restore) {
  while (restore.backupToWrite()) {
    restore.writeBackup();
    checkBackup(restore);
  }
  return finishRestore(restore);
}

void QVDB::restoreSetUp(const SetUp& setUp, const std::optional<std::string>& backup) {
  try {
    applySetUp(setUp);
  } catch (const std::exception& e) {
    if (!backup) throw;
    const std::string reason = e.what();
    const bool closed =
        !reason.empty() && std::string_view(".!?").find(reason.back()) != std::string_view::npos;
    const std::string text = fmt::format("{}{}{}{}", reason, closed ? " " : ". ", kBackupNote, *backup);
    log_->error("The restore failed: {}", text);
    throw ErrorWithin(e, text);
  }
}

void QVDB::applySetUp(const SetUp& setUp) {
  Placement placement;
  for (const auto& entry : getQuolvars()) placement.registered.push_back(entry->id());
  for (const InstrumentSetUp& instrument : setUp.instruments) {
    if (instrument.resolution) {
      log_->info("Will initialize Quolvar with resolution: {}", *instrument.resolution);
    } else {
      log_->warn("Not able to read resolution mode");
    }
    const std::string id = placeQuolvar(instrument.id, placement, instrument.isVirtual,
                                        instrument.resolution.value_or("Standard"));
    // The entry of exactly that id: another id that merely contains it is another instrument.
    const auto& quolvars = getQuolvars();
    const auto entry =
        std::find_if(quolvars.begin(), quolvars.end(), [&](const auto& e) { return e->id() == id; });
    if (entry == quolvars.end())
      throw Error(fmt::format("Quolvar with serial number '{}' could not be found", id));
    (*entry)->applySettings(instrument.settings);
    for (const MeasurementSetUp& m : instrument.measurements) {
      createMeasurement(id, m.className, Value(m.converted), Value::object(), m.initSettings, m.extraSettings,
                        m.readSettings, m.jsonSettings, true);
    }
  }
}

std::string QVDB::manageQuolvars(const Value& serial, std::vector<std::string> active_serials, bool isVirtual,
                                 const std::string& resolution_raw) {
  Placement placement{std::move(active_serials)};
  return placeQuolvar(serial, placement, isVirtual, resolution_raw);
}

std::string QVDB::placeQuolvar(const Value& serial, Placement& placement, bool isVirtual,
                               const std::string& resolution) {
  const std::string text = textOf(serial);
  std::vector<std::string>& registered = placement.registered;
  if (contains(registered, text)) {
    // The first registered instrument gone this way leaves no room to make.
    if (registered.front() == text) placement.roomMade = true;
    deleteQuolvar(text);
    std::erase(registered, text);
  } else if (!placement.roomMade && !registered.empty()) {
    // Only the first registered instrument makes room, and only once: an element never asks for
    // an instrument an earlier one removed, and the instruments no element names stay.
    placement.roomMade = true;
    const std::string first = registered.front();
    log_->warn("Deleting active QV({}) to create a new one with the same configurations", first);
    try {
      deleteQuolvar(first);
      log_->warn("Deleted QV({})", first);
    } catch (const std::exception& e) {
      log_->warn("Problem on deleting qv {}", first);
    }
    if (!quolvarExists(first)) std::erase(registered, first);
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
