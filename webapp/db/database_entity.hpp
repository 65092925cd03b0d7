#pragma once
// Base of every registry class: the library it works with and the two run-by-name operations.
#include <string>

#include "core/api.hpp"
#include "core/log.hpp"
#include "library/quolvar.hpp"

namespace qv::db {

// Hands an opened object that no entry will own back to the library, so the device does not
// stay locked; a refusal or failure is only logged.
void releaseUnowned(lib::Library& library, lib::Instrument* object, const Logger& log) noexcept;

// The library's model of a serial, or null with a warning when it has none: one serial that
// the library cannot name must not break every scan and settings read.
Value modelOrNull(lib::Library& library, const std::string& serial, const Logger& log);

class DatabaseEntity : public Dispatchable {
 public:
  // The operations every registry class answers by name.
  static const Api& classApi();

  // The library module whose objects this entity works with: the one the registry was given by
  // whoever built it (the simulated library while mocking, else the instrument library).
  // Versions, usage statistics and constants always come from the instrument library.
  lib::Library& importQuolvar() { return library_; }

  // Runs `name` on `target`; FunctionNotFound (after a debug log) when it has no such operation.
  Value runObjectsFunction(Dispatchable& target, std::string_view name, const Call& call);
  // Runs this entity's own operation of that name, else the wrapped object's.
  Value runObjectsFunctionOrOverriden(Dispatchable* wrapped, std::string_view name, const Call& call);

 protected:
  void logMissing(std::string_view name);

  DatabaseEntity(const std::string& loggerName, lib::Library& library);
  Logger log_;

 private:
  lib::Library& library_;
};

}  // namespace qv::db
