#pragma once
// The registry's operations that read a document (getDict, load, loadFromString) in two steps,
// so that the server can read off the registry's thread: the reading, bound by name with the
// registry's own parameters, needs no registry and runs on any thread; apply() then takes the
// document to the registry on its thread.
#include <optional>
#include <string>
#include <string_view>

#include "core/api.hpp"
#include "webapp/db/document_reading.hpp"

namespace qv::db {

class QVDB;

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

  // The operation's result, with its registry step run. Only after one of the readings above.
  Value apply(QVDB& db);

 private:
  std::string name(const std::string& path) const;

  std::string databasePath_;
  enum class Step { None, Document, Reset, Load } step_ = Step::None;
  Value document_;
  std::optional<CheckedDocument> checked_;
};

}  // namespace qv::db
