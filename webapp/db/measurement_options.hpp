#pragma once
// Measurement options: the descriptor of a named option and the rule that turns it into the
// names of its read and write operations; each class's ordered list of them comes from the
// table of measurement classes (measurement_classes.hpp), which is also the list of supported
// classes.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api.hpp"

namespace qv::db {

class PropertyParameter : public Dispatchable {
 public:
  struct FunctionNames {
    std::optional<std::string> getter;
    std::optional<std::string> setter;
  };

  explicit PropertyParameter(std::string variableName, std::optional<FunctionNames> functionNames = {},
                             bool getter = true, bool setter = true, bool firstVNUpper = true);

  static const Api& classApi();
  const Api& api() const override { return classApi(); }
  std::string className() const override { return "PropertyParameter"; }

  const std::string& getName() const { return variableName_; }
  bool hasGetter() const { return getter_; }
  bool hasSetter() const { return setter_; }
  // "get" or "set" give hasGetter() or hasSetter(); any other mode is false.
  bool hasXetter(const std::string& mode) const;
  // The accessor name for "get" or "set" (the explicit name when there is one); RuntimeError for
  // any other mode. Always a name, also for an accessor that does not exist.
  std::string getXetter(const std::string& mode) const;
  std::string getGetter() const { return getXetter("get"); }
  std::string getSetter() const { return getXetter("set"); }

  // The descriptor as plain data: {"variableName", "functionNames", "getter", "setter", "firstVNUpper"}.
  Value toJson() const;

 private:
  std::string variableName_;
  std::optional<FunctionNames> functionNames_;
  bool getter_;
  bool setter_;
  bool firstVNUpper_;
};

using MeasurementOptions = std::vector<PropertyParameter>;

// A fresh list of the class's option descriptors, in order; RuntimeError "pyClassName must be a
// valid Quolvar measurement class name" for a class outside the table.
MeasurementOptions getMeasurementOptions(std::string_view measurementClassName);

// Whether the option's value depends only on the measurement's constructor arguments (its index
// and bin edges): read once per measurement object.
bool fixedByConstructor(std::string_view optionName);

// Whether the class has an option list (exact, case-sensitive).
bool isSupportedMeasurementClass(std::string_view measurementClassName);

}  // namespace qv::db
