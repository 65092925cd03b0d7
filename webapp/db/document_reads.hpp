#pragma once
// The registry's operations that read a document (getDict, load, loadFromString, loadBackup, and
// reset with one) in two steps, so that the server can read off the registry's thread: the
// reading, bound by name with the registry's own parameters, needs no registry and runs on any
// thread; apply() then takes the document to the registry on its thread (or begin(), for a
// restore whose backup is written off that thread).
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/api.hpp"
#include "webapp/db/document_reading.hpp"

namespace qv::db {

class QVDB;
class PendingRestore;

class DocumentReads : public Dispatchable {
 public:
  // The registry's default document name, read on its thread.
  explicit DocumentReads(std::string databasePath);
  static const Api& classApi();
  const Api& api() const override { return classApi(); }
  std::string className() const override { return "QVDB"; }

  // Whether the operation of that name reads a document.
  static bool reads(std::string_view name) { return classApi().has(name); }

  Value getDict(const std::string& path);
  Value load(const std::string& path);
  Value loadFromString(const std::string& contents);
  Value loadBackup(const std::string& name);
  Value reset(const Value& database_dict);

  // The operation's result, with its registry step run. Only after one of the readings above.
  Value apply(QVDB& db);
  // Whether the reading was for a restore; then begin() is its registry's first step.
  bool restores() const { return step_ != Step::None && step_ != Step::Document; }
  std::shared_ptr<PendingRestore> begin(QVDB& db);

 private:
  std::string name(const std::string& path) const;

  std::string databasePath_;
  // Load: loadFromString's; File: load's and loadBackup's (answer nothing); Reset: reset's.
  enum class Step { None, Document, Load, File, Reset } step_ = Step::None;
  Value document_;
  std::optional<CheckedDocument> checked_;
};

}  // namespace qv::db
