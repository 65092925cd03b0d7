#include "webapp/db/database_entity.hpp"

namespace qv::db {

DatabaseEntity::DatabaseEntity(const std::string& loggerName, lib::Library& library)
    : log_(logger(loggerName)), library_(library) {}

const Api& DatabaseEntity::classApi() {
  static const Api api = Api().def("importQuolvar", &DatabaseEntity::importQuolvar);
  return api;
}

void releaseUnowned(lib::Library& library, lib::Instrument* object, const Logger& log) noexcept {
  if (!object) return;
  try {
    if (!library.freeQuolvar(*object)) log->error("The instrument could not be released");
  } catch (const std::exception& e) {
    log->error("The instrument could not be released: {}", e.what());
  } catch (...) {
    log->error("The instrument could not be released");
  }
}

Value modelOrNull(lib::Library& library, const std::string& serial, const Logger& log) {
  try {
    return library.getQuolvarModel(serial);
  } catch (const std::exception& e) {
    log->warn("The model of the serial '{}' is not known: {}", serial, e.what());
    return nullptr;
  }
}

Value DatabaseEntity::runObjectsFunction(Dispatchable& target, std::string_view name, const Call& call) {
  const Api::Invoker* op = target.api().find(name);
  if (!op) {
    logMissing(name);
    throw FunctionNotFound();
  }
  return Api::invoke(*op, target, name, call);
}

void DatabaseEntity::logMissing(std::string_view name) {
  if (log_->should_log(spdlog::level::debug)) log_->debug("There is no {} method in {}", name, repr());
}

Value DatabaseEntity::runObjectsFunctionOrOverriden(Dispatchable* wrapped, std::string_view name,
                                                    const Call& call) {
  // Looked up first, so that the common fall-through costs no exception.
  if (const Api::Invoker* own = api().find(name)) {
    try {
      return Api::invoke(*own, *this, name, call);
    } catch (const FunctionNotFound&) {
      // raised by an inner lookup of the entity's own operation: the entity does not answer it
    }
  } else {
    logMissing(name);
  }
  if (wrapped) {
    // The wrapped operation's own failures, FunctionNotFound included, pass through.
    if (const Api::Invoker* op = wrapped->api().find(name)) return Api::invoke(*op, *wrapped, name, call);
    logMissing(name);
  }
  log_->error("No function {} in subobject {}'s API", name, wrapped ? wrapped->className() : "None");
  throw FunctionNotFound();
}

}  // namespace qv::db
