#pragma once
// A restore in steps, so that the registry's thread never waits on the disk: the registry
// confirms the set-up and takes the running one (QVDB::beginRestore), the backup of the running
// set-up is written on any thread (writeBackup), and the registry checks that the backup still
// holds the set-up it replaces (QVDB::checkBackup) before it applies the new one
// (QVDB::finishRestore). One restore at a time: another one begun meanwhile is refused.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/value.hpp"
#include "webapp/db/setup_document.hpp"

namespace qv::db {

class QVDB;

class PendingRestore {
 public:
  // Whether a backup waits to be written: writeBackup, then QVDB::checkBackup, until none does.
  bool backupToWrite() const { return toWrite_.has_value(); }
  // Writes the backup (any thread); a failure is kept for QVDB::checkBackup to report.
  void writeBackup();

 private:
  friend class QVDB;

  bool done_ = false;       // answered already: nothing to apply
  Value answer_ = nullptr;  // the operation's result once applied
  SetUp setUp_;
  std::filesystem::path folder_;        // where backups go, found on the registry's thread
  std::optional<Value> toWrite_;        // the running set-up, to be written
  Value written_ = nullptr;             // the set-up written last
  std::uint64_t generation_ = 0;        // the registry's generation when that set-up was taken
  std::optional<std::string> path_;     // the backup's file
  std::optional<std::string> failure_;  // why the last backup could not be written
  int writes_ = 0;
};

}  // namespace qv::db
