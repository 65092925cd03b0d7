#pragma once
// The registry: open instruments and running measurements, and the three dispatchers behind
// the RPC endpoints.
#include <memory>
#include <string>
#include <vector>

#include "webapp/db/database_entity.hpp"

namespace qv::db {

class QuolvarAll;
class MeasurementEntry;

using QuolvarList = std::vector<std::unique_ptr<QuolvarAll>>;
using MeasurementList = std::vector<std::unique_ptr<MeasurementEntry>>;

class QVDB : public DatabaseEntity {
 public:
  QVDB();
  static const Api& classApi();
  const Api& api() const override { return classApi(); }
  std::string className() const override { return "QVDB"; }

  // The configuration document used when none is named.
  std::string databasePath = "quolvar-webapp.conf";

  // Dispatchers (module, instrument, measurement endpoints).
  Value runModuleFunction(const std::string& methodName, const Call& call);
  Value runQuolvarFunction(const std::string& serial, const std::string& method, const Value& args,
                           const Value& kwargs);
  Value runMeasurementFunction(const std::string& mId, const std::string& methodName, const Call& call);

  // Frees and removes every instrument with its measurements, then applies the document
  // (null: nothing more). The stop request calls it with null.
  Value reset(const Value& document = nullptr);

  // The two lists belong to the class: every registry object sees the same entries, in order
  // of registration.
  QuolvarList& getQuolvars();
  MeasurementList& getMeasurements();

  // The entry whose id equals the serial's text, else the first whose id contains it;
  // Error when none does. `serial` is a text or a number.
  QuolvarAll& getQuolvarById(const Value& serial);
  bool quolvarExists(const std::string& serial);
  // Every instrument entry's settings element, in registration order.
  Value getQuolvarsDict();
  // The entry whose id is the text of mId (a text or a number), or null.
  MeasurementEntry* getMeasurementById(const Value& mId);
  bool measurementExists(const Value& mId);
  std::vector<MeasurementEntry*> getMeasurementsByQuolvarId(const std::string& serial);

  std::string getBackEndVersion();
  std::vector<std::string> getBackEndVersionList();
  Value handleUsageStatistics(const Value& changeStatus = nullptr);

 private:
  Value runModuleFunctionByName(const Call& call);
  Value runMeasurementFunctionByName(const Call& call);
  void freeAndRemoveQuolvar(const std::string& id);
};

}  // namespace qv::db
