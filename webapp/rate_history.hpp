#pragma once
// The recent readings of every count-rate measurement, kept by the server while it runs, watched
// or not: a page that was hidden, reloaded or opened later draws its trend whole.
#include <cstddef>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/value.hpp"

namespace qv::db {
class QVDB;
}

namespace qv::web {

class RateHistory {
 public:
  // One reading a second for an hour.
  static constexpr std::size_t kReadings = 3600;
  explicit RateHistory(std::size_t readings = kReadings) : capacity_(readings) {}

  // Reads every running measurement whose class keeps a history, stamped with `time`.
  void read(db::QVDB& db, double time);
  // Drops the measurement's readings (it went).
  void forget(const std::string& measurement) { kept_.erase(measurement); }
  // {"kind": "history", "measurement", "times", "data"}: the readings kept, oldest first.
  Value message(const std::string& measurement) const;

 private:
  struct Reading {
    double time;
    std::vector<double> values;
  };
  std::size_t capacity_;
  std::unordered_map<std::string, std::deque<Reading>> kept_;
};

}  // namespace qv::web
