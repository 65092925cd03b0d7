#pragma once
// The measurement classes this system knows, one row each: the options an entry reads and writes
// by name, and the traits that decide how the entry binds and exports its display settings and
// how it reads its data out. A new class is a new row here (and its simulation, and its row in
// the front-end's table); nothing else tests class names.
#include <string>
#include <string_view>
#include <vector>

namespace qv::db {

enum class Normalization {
  None,
  OnOff,     // "ifDataNormalized" is a flag
  ThreeWay,  // "ifDataNormalized" chooses "off", "g2" or "ps"; two flags hold the choice
};

// How getData reads the data out.
enum class ReadOut {
  Library,                  // as the library object gives it
  StepTraces,               // one step trace per channel over the window (scope events)
  ErrorBarsWhenNormalized,  // normalised data with error bars while the flag is set
  ChosenNormalization,      // the library's normalisation of the three-way choice, when not "off"
};

struct MeasurementClass {
  std::string_view className;
  std::vector<std::string_view> options;  // option names in the order settings are read
  Normalization normalization = Normalization::None;
  bool logAxis = false;   // has the "hasLogYAxis" display flag
  bool stacking = false;  // has the "toggleStacking" display flag
  ReadOut readOut = ReadOut::Library;
  bool keepsHistory = false;  // the server keeps its recent readings while it runs
};

// Every row, in the table's order.
const std::vector<MeasurementClass>& measurementClasses();
// The row of that class (exact, case-sensitive), or null.
const MeasurementClass* knownMeasurementClass(std::string_view className);
// The row of that class; a class outside the table gets a row without options or traits.
const MeasurementClass& measurementTraits(std::string_view className);
// The names of the classes whose row passes, in code-point order.
std::vector<std::string> measurementClassNames(bool (*pass)(const MeasurementClass&));

}  // namespace qv::db
