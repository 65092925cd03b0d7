#pragma once
// A measurement entry for the registry and instrument-entry tests: it answers its class name,
// its entry settings and its settings element, records stops (or refuses them), and echoes any
// other call so a test sees what arrived.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "webapp/db/measurement_entry.hpp"

namespace qv::db::testing {

class FakeMeasurement : public MeasurementEntry {
 public:
  FakeMeasurement(std::string id, std::string quolvarId, std::string pyClassName = "Histogram",
                  std::vector<std::string>* stops = nullptr)
      : MeasurementEntry("MeasurementEntry"),
        id_(std::move(id)),
        quolvarId_(std::move(quolvarId)),
        pyClassName_(std::move(pyClassName)),
        stops_(stops) {}

  static const Api& classApi() {
    static const Api api = Api(DatabaseEntity::classApi());
    return api;
  }
  const Api& api() const override { return classApi(); }
  std::string className() const override { return "MeasurementEntry"; }
  const std::string& id() const override { return id_; }
  std::string getQuolvarsId() override { return quolvarId_; }

  Value runFunctionByName(std::string_view name, const Call& call) override {
    if (name == "getPyClassName") return pyClassName_;
    if (name == "getEntrySettings") return Value::array({Value{{"pyVarName", "name"}, {"value", "M" + id_}}});
    if (name == "getSettings") return Value{{"init_settings", Value::array()}, {"read_settings", nullptr}};
    if (name == "stop") {
      if (refuseStop) throw RuntimeError("measurement " + id_ + " did not stop");
      if (stops_) stops_->push_back(id_);
      return nullptr;
    }
    return Value{{"name", std::string(name)}, {"args", call.args}, {"kwargs", call.kwargs}};
  }

  bool refuseStop = false;

 private:
  std::string id_, quolvarId_, pyClassName_;
  std::vector<std::string>* stops_;
};

}  // namespace qv::db::testing
