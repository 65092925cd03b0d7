#pragma once
// A restore's remaining steps in the server: the backup of the set-up it replaces is written on a
// worker thread while the loop serves other requests, and the registry's steps run on the loop.
#include <functional>
#include <memory>

#include "core/errors.hpp"
#include "core/value.hpp"
#include "webapp/http/message.hpp"

namespace qv::db {
class QVDB;
class PendingRestore;
}  // namespace qv::db

namespace qv::web {

// Answers through the reply what `answer` makes of the restore's result, or its failure, to
// which `mark` (when given) adds first. Called on the loop.
void finishRestoreOffLoop(db::QVDB& db, std::shared_ptr<db::PendingRestore> restore, const http::Reply& reply,
                          std::function<http::Response(Value)> answer,
                          std::function<void(Error&)> mark = nullptr);

}  // namespace qv::web
