#include "webapp/db/document_reads.hpp"

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "webapp/db/qvdb.hpp"
#include "webapp/db/setup_backup.hpp"

namespace qv::db {

DocumentReads::DocumentReads(std::string databasePath) : databasePath_(std::move(databasePath)) {}

const Api& DocumentReads::classApi() {
  // The parameters of the registry's operations of the same names.
  static const Api api = Api()
                             .def("getDict", &DocumentReads::getDict, {arg("path") = ""})
                             .def("load", &DocumentReads::load, {arg("path") = ""})
                             .def("loadFromString", &DocumentReads::loadFromString, {arg("contents")})
                             .def("loadBackup", &DocumentReads::loadBackup, {arg("name")})
                             .def("reset", &DocumentReads::reset, {arg("database_dict") = Value::array()});
  return api;
}

std::string DocumentReads::name(const std::string& path) const {
  const std::string name = path.empty() ? databasePath_ : path;
  logger("QVDB")->info("Reading database from {}", name);
  return name;
}

Value DocumentReads::getDict(const std::string& path) {
  document_ = readDocumentFile(name(path), false);
  step_ = Step::Document;
  return nullptr;
}

Value DocumentReads::load(const std::string& path) {
  checked_ = checkedDocument(readDocumentFile(name(path), false));
  step_ = Step::File;
  return nullptr;
}

Value DocumentReads::loadFromString(const std::string& contents) {
  checked_ = readDocumentText(contents);
  step_ = Step::Load;
  return nullptr;
}

Value DocumentReads::loadBackup(const std::string& name) {
  const auto file = backupFile(backupFolder(), name);
  logger("QVDB")->info("Reading database from {}", file.string());
  checked_ = checkedDocument(readDocumentFile(file.string(), true));
  step_ = Step::File;
  return nullptr;
}

Value DocumentReads::reset(const Value& database_dict) {
  checked_ = checkedDocument(database_dict);
  step_ = Step::Reset;
  return nullptr;
}

Value DocumentReads::apply(QVDB& db) {
  if (step_ == Step::Document) return std::move(document_);
  return db.restoreHere(*begin(db));
}

std::shared_ptr<PendingRestore> DocumentReads::begin(QVDB& db) {
  if (!restores()) throw RuntimeError("No document was read");
  using Kind = QVDB::RestoreKind;
  return db.beginRestore(*checked_, step_ == Step::Load   ? Kind::Load
                                    : step_ == Step::File ? Kind::File
                                                          : Kind::Reset);
}

}  // namespace qv::db
