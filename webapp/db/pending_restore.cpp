#include "webapp/db/pending_restore.hpp"

#include "core/errors.hpp"
#include "webapp/db/setup_backup.hpp"

namespace qv::db {

void PendingRestore::writeBackup() {
  Value document = std::move(*toWrite_);
  toWrite_.reset();
  ++writes_;
  try {
    path_ = db::writeBackup(folder_, document).string();
    failure_.reset();
  } catch (const std::exception& e) {
    failure_ = kindAndText(e);
  }
  written_ = std::move(document);
}

}  // namespace qv::db
