#pragma once
// The server the request fuzz targets drive in-process: its real route table and handlers over
// the simulated instruments, with one instrument open and one measurement on it.
#include <memory>
#include <string>

#include "core/log.hpp"
#include "core/value.hpp"
#include "webapp/db/instrument_library.hpp"
#include "webapp/db/measurement_entry.hpp"
#include "webapp/db/quolvar_all.hpp"
#include "webapp/db/qvdb.hpp"
#include "webapp/http/router.hpp"
#include "webapp/server.hpp"

namespace qv::fuzz {

struct FuzzServer {
  FuzzServer() {
    configureLogging(CRITICAL, "/dev/null");
    db::loadInstrumentLibrary();
    server = std::make_unique<web::Server>(0, /*mock=*/true);
    routes = std::make_unique<http::Router>(server->buildRoutes());
    openBaseline();
  }

  // The instrument "1000c1" and a Counter on it, whose id targets the measurement endpoint.
  void openBaseline() {
    db::QVDB& db = server->getDB();
    db.createQuolvar("1000c1");
    const Value made =
        db.createMeasurement("1000c1", "Counter", Value::array({Value::array({1, 2}), 1000, 10}));
    measurementId = made[0].get<std::string>();
  }

  // Inputs may open instruments and create measurements; a registry grown beyond a few is set
  // back, so that the fuzzer measures inputs, not what earlier ones left behind.
  void keepSmall() {
    db::QVDB& db = server->getDB();
    if (db.getQuolvars().size() <= 3 && db.getMeasurements().size() <= 8 && db.quolvarExists("1000c1"))
      return;
    try {
      db.reset();
    } catch (const std::exception&) {
      db.getMeasurements().clear();
      db.getQuolvars().clear();
    }
    openBaseline();
  }

  std::unique_ptr<web::Server> server;
  std::unique_ptr<http::Router> routes;
  std::string measurementId;
};

inline FuzzServer& fuzzServer() {
  static FuzzServer* instance = new FuzzServer;  // kept to the end: the library may still report
  return *instance;
}

// True when a text anywhere in the value names a simulated operation that sleeps by design
// ("sync" waits 300 ms, "simulate" as long as it is told): the fuzzer would only measure sleep.
inline bool namesASleeper(const Value& v) {
  if (v.is_string()) return v == "sync" || v == "simulate";
  if (v.is_array() || v.is_object()) {
    for (const auto& item : v)
      if (namesASleeper(item)) return true;
    if (v.is_object())
      for (auto it = v.begin(); it != v.end(); ++it)
        if (it.key() == "sync" || it.key() == "simulate") return true;
  }
  return false;
}

}  // namespace qv::fuzz
