#include "webapp/db/measurement_options.hpp"

#include <cctype>
#include <nlohmann/json.hpp>

#include "webapp/db/measurement_classes.hpp"

namespace qv::db {
namespace {

PropertyParameter readOnly(std::string name, std::optional<std::string> getterName = {}) {
  std::optional<PropertyParameter::FunctionNames> names;
  if (getterName) names = PropertyParameter::FunctionNames{std::move(getterName), std::nullopt};
  return PropertyParameter(std::move(name), std::move(names), true, false);
}

// The fourteen descriptors: seven the measurement entry answers, seven the library measurement.
PropertyParameter option(std::string_view name) {
  if (name == "ready") return readOnly("ready", "ready");
  if (name == "running") return readOnly("running", "isRunning");
  if (name == "binEdges") return readOnly("binEdges", "getBinEdges");
  if (name == "index" || name == "index_1" || name == "index_2" || name == "counts")
    return readOnly(std::string(name));
  return PropertyParameter(std::string(name));
}

}  // namespace

PropertyParameter::PropertyParameter(std::string variableName, std::optional<FunctionNames> functionNames,
                                     bool getter, bool setter, bool firstVNUpper)
    : variableName_(std::move(variableName)),
      functionNames_(std::move(functionNames)),
      getter_(getter),
      setter_(setter),
      firstVNUpper_(firstVNUpper) {}

const Api& PropertyParameter::classApi() {
  using P = PropertyParameter;
  static const Api api = Api()
                             .def("getName", &P::getName)
                             .def("hasGetter", &P::hasGetter)
                             .def("hasSetter", &P::hasSetter)
                             .def("hasXetter", &P::hasXetter, {arg("mode")})
                             .def("getXetter", &P::getXetter, {arg("mode")})
                             .def("getGetter", &P::getGetter)
                             .def("getSetter", &P::getSetter);
  return api;
}

bool PropertyParameter::hasXetter(const std::string& mode) const {
  if (mode == "get") return hasGetter();
  if (mode == "set") return hasSetter();
  return false;
}

std::string PropertyParameter::getXetter(const std::string& mode) const {
  if (mode != "get" && mode != "set") throw RuntimeError("Mode argument must be either 'get' or 'set'");
  if (functionNames_) {
    const auto& explicitName = mode == "get" ? functionNames_->getter : functionNames_->setter;
    if (explicitName) return *explicitName;
  }
  if (!firstVNUpper_ || variableName_.empty()) return mode + variableName_;
  return mode + static_cast<char>(std::toupper(static_cast<unsigned char>(variableName_[0]))) +
         variableName_.substr(1);
}

Value PropertyParameter::toJson() const {
  Value out = Value::object();
  out["variableName"] = variableName_;
  if (functionNames_) {
    Value names = Value::object();
    if (functionNames_->getter) names["getter"] = *functionNames_->getter;
    if (functionNames_->setter) names["setter"] = *functionNames_->setter;
    out["functionNames"] = std::move(names);
  } else {
    out["functionNames"] = nullptr;
  }
  out["getter"] = getter_;
  out["setter"] = setter_;
  out["firstVNUpper"] = firstVNUpper_;
  return out;
}

MeasurementOptions getMeasurementOptions(std::string_view measurementClassName) {
  const MeasurementClass* found = knownMeasurementClass(measurementClassName);
  if (!found) throw RuntimeError("pyClassName must be a valid Quolvar measurement class name");
  MeasurementOptions out;
  out.reserve(found->options.size());
  for (std::string_view name : found->options) out.push_back(option(name));
  return out;
}

bool fixedByConstructor(std::string_view optionName) {
  return optionName == "index" || optionName == "index_1" || optionName == "index_2" ||
         optionName == "binEdges";
}

bool isSupportedMeasurementClass(std::string_view measurementClassName) {
  return knownMeasurementClass(measurementClassName) != nullptr;
}

}  // namespace qv::db
