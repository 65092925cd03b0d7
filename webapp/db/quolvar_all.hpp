#pragma once
// Base of both instrument entry kinds (physical and virtual): what the registry relies on.
#include <string>
#include <string_view>

#include "webapp/db/database_entity.hpp"

namespace qv::db {

class QuolvarAll : public DatabaseEntity {
 public:
  // The id the entry is registered under.
  virtual const std::string& id() const = 0;
  // The instrument dictionary of this entry.
  virtual Value getSettings() = 0;
  // The wrapped library instrument object; the registry frees it through the library.
  virtual lib::Instrument& getQuolvar() = 0;
  // The entry's own operation of that name, else the library object's.
  virtual Value runFunctionByName(std::string_view name, const Call& call) = 0;

 protected:
  using DatabaseEntity::DatabaseEntity;
};

}  // namespace qv::db
