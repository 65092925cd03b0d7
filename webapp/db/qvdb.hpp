#pragma once
// The registry: open instruments and running measurements, and the three dispatchers behind
// the RPC endpoints.
#include <memory>
#include <string>
#include <vector>

#include "webapp/db/database_entity.hpp"

namespace qv::db {

class QVDB : public DatabaseEntity {
 public:
  QVDB();
  static const Api& classApi();
  const Api& api() const override { return classApi(); }
  std::string className() const override { return "QVDB"; }

  // Dispatchers (module, instrument, measurement endpoints).
  Value runModuleFunction(const std::string& methodName, const Call& call);
  Value runQuolvarFunction(const std::string& serial, const std::string& method, const Value& args,
                           const Value& kwargs);
  Value runMeasurementFunction(const std::string& mId, const std::string& methodName, const Call& call);

  // Frees and removes every instrument with its measurements, then applies the document
  // (null: nothing more). The stop request calls it with null.
  Value reset(const Value& document = nullptr);

  std::string getBackEndVersion();
  std::vector<std::string> getBackEndVersionList();
  Value handleUsageStatistics(const Value& changeStatus = nullptr);
};

}  // namespace qv::db
