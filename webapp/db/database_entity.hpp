#pragma once
// Base of every registry class: the library choice and the two run-by-name operations.
#include <string>

#include "core/api.hpp"
#include "core/log.hpp"
#include "library/quolvar.hpp"

namespace qv::db {

// The process-wide mocking switch: true selects the simulated library.
void setMockingMode(bool on = true);
bool mockingMode();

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

  // The selected library module: the simulated one while mocking, else the instrument library.
  lib::Library& importQuolvar();

  // Runs `name` on `target`; FunctionNotFound (after a debug log) when it has no such operation.
  Value runObjectsFunction(Dispatchable& target, std::string_view name, const Call& call);
  // Runs this entity's own operation of that name, else the wrapped object's.
  Value runObjectsFunctionOrOverriden(Dispatchable* wrapped, std::string_view name, const Call& call);

 protected:
  void logMissing(std::string_view name);

  explicit DatabaseEntity(const std::string& loggerName);
  Logger log_;
};

}  // namespace qv::db
