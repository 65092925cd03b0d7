#pragma once
// The registry's entry for one physical instrument: QuolvarAll plus the synced serials, the
// configuration snapshot and the network server state.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "webapp/db/quolvar_all.hpp"

namespace qv::db {

class QuolvarEntry : public QuolvarAll {
 public:
  // Wraps an opened instrument. An empty serial derives the id from the library serial: the
  // first 10 characters of its own, trimmed serial (the part before the first ","). Should the
  // entry fail to build, the object is released again through its library before the
  // error passes on, so the device does not stay locked; the caller must not free it again.
  // `library` is the one that opened the object.
  QuolvarEntry(lib::Library& library, std::unique_ptr<lib::Instrument> object, std::string serial = "",
               std::vector<std::string> synced = {});

  static const Api& classApi();
  const Api& api() const override { return classApi(); }
  std::string className() const override { return "QuolvarEntry"; }

  // Physical entries made in this process; gives the default names.
  static std::int64_t QuolvarCount;

  Value getSettings() override;
  // Also applies the dictionary's network server state.
  void applySettings(const InstrumentSettings& settings) override;
  Value getSyncedDevices() override;

  const std::vector<std::string>& synced() const { return synced_; }
  // The library configuration as it was when the entry was built.
  const Value& configuration() const { return configuration_; }

  Value getQuolvarNetworkState() const { return qvnServer_; }
  void initDefaultQuolvarNetworkState();
  Value handleQuolvarNetwork(const Value& newState);

 private:
  void build(const std::string& serial);

  std::vector<std::string> synced_;
  Value configuration_;
  Value qvnServer_;
};

}  // namespace qv::db
