#include "webapp/db/database_entity.hpp"

#include <atomic>

#include "library/loader.hpp"
#include "webapp/mock/quolvar_mock.hpp"

namespace qv::db {
namespace {

std::atomic<bool> gMockingMode{false};

}  // namespace

void setMockingMode(bool on) {
  gMockingMode = on;
  if (on) logger("db")->debug("Mocking mode on...");
}

bool mockingMode() { return gMockingMode; }

DatabaseEntity::DatabaseEntity(const std::string& loggerName) : log_(logger(loggerName)) {}

const Api& DatabaseEntity::classApi() {
  static const Api api = Api().def("importQuolvar", &DatabaseEntity::importQuolvar);
  return api;
}

lib::Library& DatabaseEntity::importQuolvar() {
  if (mockingMode()) return mock::mockLibrary();
  try {
    return lib::instrumentLibrary();
  } catch (const Error&) {
    throw Error("Could not import the Quolvar module, maybe it is not installed");
  }
}

Value DatabaseEntity::runObjectsFunction(Dispatchable& target, std::string_view name, const Call& call) {
  if (!target.api().has(name)) {
    log_->debug("There is no {} method in {}", name, repr());
    throw FunctionNotFound();
  }
  return target.api().invoke(target, name, call);
}

Value DatabaseEntity::runObjectsFunctionOrOverriden(Dispatchable* wrapped, std::string_view name,
                                                    const Call& call) {
  try {
    return runObjectsFunction(*this, name, call);
  } catch (const FunctionNotFound&) {
    // Absent here, or raised by an inner lookup of the entity's own operation: both mean
    // the entity does not answer this name.
  }
  if (wrapped) {
    try {
      return runObjectsFunction(*wrapped, name, call);
    } catch (const FunctionNotFound&) {
      if (wrapped->api().has(name)) throw;  // the wrapped operation's own failure
    }
  }
  log_->error("No function {} in subobject {}'s API", name, wrapped ? wrapped->className() : "None");
  throw FunctionNotFound();
}

}  // namespace qv::db
