#include "webapp/restore_off_loop.hpp"

#include <utility>

#include "webapp/db/pending_restore.hpp"
#include "webapp/db/qvdb.hpp"

namespace qv::web {

namespace {

template <class Step>
auto marked(const std::function<void(Error&)>& mark, Step&& step) {
  try {
    return step();
  } catch (Error& e) {
    if (mark) mark(e);
    throw;
  }
}

}  // namespace

void finishRestoreOffLoop(db::QVDB& db, std::shared_ptr<db::PendingRestore> restore, const http::Reply& reply,
                          std::function<http::Response(Value)> answer, std::function<void(Error&)> mark) {
  if (!restore->backupToWrite()) {
    Value result = marked(mark, [&] { return db.finishRestore(*restore); });
    return reply.send(answer(std::move(result)));
  }
  reply.afterWorkThen(
      [restore] { restore->writeBackup(); },
      [&db, restore, answer = std::move(answer), mark = std::move(mark)](const http::Reply& next) {
        marked(mark, [&] { db.checkBackup(*restore); });
        finishRestoreOffLoop(db, restore, next, answer, mark);
      });
}

}  // namespace qv::web
