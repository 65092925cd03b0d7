#include "webapp/rate_history.hpp"

#include "core/number_list.hpp"
#include "core/pyhelpers.hpp"
#include "webapp/db/measurement_classes.hpp"
#include "webapp/db/measurement_entry.hpp"
#include "webapp/db/qvdb.hpp"

namespace qv::web {

void RateHistory::read(db::QVDB& db, double time) {
  for (const auto& entry : db.getMeasurements()) {
    if (!db::measurementTraits(entry->getPyClassName()).keepsHistory) continue;
    try {
      if (!truthy(entry->runFunctionByName("isRunning", Call{}))) continue;
      const Value data = entry->runFunctionByName("getData", Call{});
      const auto numbers = NumberView::of(data);
      if (!numbers) continue;
      Reading reading{time, std::vector<double>(numbers->size())};
      if (numbers->copyNumbers(reading.values) != reading.values.size()) continue;
      auto& readings = kept_[entry->id()];
      if (readings.size() == capacity_) readings.pop_front();
      readings.push_back(std::move(reading));
    } catch (const std::exception&) {  // a failing read leaves a gap, as on the page
    }
  }
}

Value RateHistory::message(const std::string& measurement) const {
  Value times = Value::array();
  Value data = Value::array();
  if (const auto found = kept_.find(measurement); found != kept_.end()) {
    for (const Reading& reading : found->second) {
      times.push_back(reading.time);
      data.push_back(reading.values);
    }
  }
  return Value{{"kind", "history"},
               {"measurement", measurement},
               {"times", std::move(times)},
               {"data", std::move(data)}};
}

}  // namespace qv::web
