#include "webapp/db/backend_log.hpp"

#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/errors.hpp"
#include "core/log.hpp"
#include "library/quolvar.hpp"

namespace qv::db {
namespace {

struct Record {
  std::string message;
  int level;
  std::uint64_t number;  // counts every kept record of the process, from 1
  Value toJson() const { return Value{{"message", message}, {"level", level}}; }
};

struct BackendLog {
  std::mutex mutex;
  std::deque<Record> records;
  std::uint64_t kept = 0;
};

BackendLog& backendLog() {
  static auto* log = new BackendLog;  // the library may still report while statics are destroyed
  return *log;
}

void keep(int level, const std::string& message) {
  auto& log = backendLog();
  std::lock_guard lock(log.mutex);
  if (!log.records.empty() && log.records.back().message == message) return;
  log.records.push_back(Record{message, level, ++log.kept});
  if (log.records.size() > kBackendLogCapacity) log.records.pop_front();
}

// Nothing may reach the library, not even a failure to log.
void reportFailure(const std::string& trace) noexcept {
  try {
    if (trace.empty()) {
      logger("db")->error("log_handler failed");
    } else {
      logger("db")->error("log_handler failed\n{}", trace);
    }
  } catch (...) {
  }
}

}  // namespace

void log_handler(int level, const std::string& message) noexcept {
  try {
    logger("db")->debug("BACKEND LOGGER: level: {} message: {}", level, message);
    if (level >= lib::LOGGER_WARNING) keep(level, message);
  } catch (const std::exception& e) {
    reportFailure(describeError(e));
  } catch (...) {
    reportFailure("");
  }
}

Value lastBackendError() {
  auto& log = backendLog();
  std::lock_guard lock(log.mutex);
  return log.records.empty() ? Value() : log.records.back().toJson();
}

Value takeLastBackendError() {
  auto& log = backendLog();
  std::lock_guard lock(log.mutex);
  Value last = log.records.empty() ? Value() : log.records.back().toJson();
  log.records.clear();
  return last;
}

Value lastBackendErrorAfter(std::uint64_t& seen) {
  auto& log = backendLog();
  std::lock_guard lock(log.mutex);
  if (log.records.empty() || log.records.back().number <= seen) return nullptr;
  seen = log.records.back().number;
  return log.records.back().toJson();
}

void clearBackendErrors() {
  auto& log = backendLog();
  std::lock_guard lock(log.mutex);
  log.records.clear();
}

Value backendErrors() {
  auto& log = backendLog();
  std::lock_guard lock(log.mutex);
  Value out = Value::array();
  for (const auto& record : log.records) out.push_back(record.toJson());
  return out;
}

}  // namespace qv::db
