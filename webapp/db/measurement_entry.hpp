#pragma once
// A measurement registered with the registry: what the registry relies on.
#include <string>
#include <string_view>

#include "webapp/db/database_entity.hpp"

namespace qv::db {

class MeasurementEntry : public DatabaseEntity {
 public:
  // The measurement id: decimal digits, unique for the life of the process.
  virtual const std::string& id() const = 0;
  // The id of the instrument entry the measurement runs on.
  virtual std::string getQuolvarsId() = 0;
  // The entry's own operation of that name, else the library measurement object's.
  virtual Value runFunctionByName(std::string_view name, const Call& call) = 0;

 protected:
  using DatabaseEntity::DatabaseEntity;
};

}  // namespace qv::db
