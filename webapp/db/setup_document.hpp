#pragma once
// A configuration document read whole before a restore changes anything: one checked set-up that
// holds every value the restore uses, converted as it will be used. Reading needs no registry
// and no library, so it may run on any thread; confirming the measurement classes and their
// constructor arguments needs the library, and runs on the registry's thread. Whatever fails
// after both is the library's refusal (an instrument that does not open, a value it rejects).
#include <optional>
#include <string>
#include <vector>

#include "core/value.hpp"
#include "library/quolvar.hpp"
#include "webapp/db/instrument_settings.hpp"

namespace qv::db {

struct MeasurementSetUp {
  std::string className;
  Value initSettings;   // as the document holds them
  Value extraSettings;  // a list of records, or the older layout's mapping
  Value readSettings;   // an empty list for the older layout
  Value jsonSettings;   // with its version migrated
  Value arguments;      // the document's constructor arguments
  // The arguments bound to the class's parameters and converted, once confirmed.
  std::vector<Value> converted;
};

struct InstrumentSetUp {
  Value id;  // as the document gives it; null when absent
  bool isVirtual = false;
  std::optional<std::string> resolution;  // nullopt: none that is a text
  InstrumentSettings settings;
  std::vector<MeasurementSetUp> measurements;
};

struct SetUp {
  std::vector<InstrumentSetUp> instruments;
};

// ValueError naming the place and the fault: "quolvars[1].software_clock lacks 'clock_channel'".
SetUp readSetUp(const Value& document);
// The library's part: every measurement class offered by the library and known here, and every
// measurement's arguments bound to its class's parameters. ValueError naming the place.
void confirmSetUp(SetUp& setUp, lib::Library& library);

}  // namespace qv::db
