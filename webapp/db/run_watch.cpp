#include "webapp/db/run_watch.hpp"

#include <optional>
#include <unordered_set>

#include "core/pyhelpers.hpp"
#include "webapp/db/change_log.hpp"
#include "webapp/db/measurement_entry.hpp"
#include "webapp/db/qvdb.hpp"

namespace qv::db {
namespace {

struct Shown {
  bool running, recording;
};

// nullopt when the library cannot tell.
std::optional<Shown> shown(MeasurementEntry& entry) {
  try {
    return Shown{truthy(entry.runFunctionByName("isRunning", Call{})), entry.isRecording()};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

void RunWatch::look(QVDB& db, const std::string& measurementId) {
  MeasurementEntry* entry = db.getMeasurementById(measurementId);
  if (!entry) {
    seen_.erase(measurementId);
  } else if (auto now = shown(*entry)) {
    seen_[measurementId] = {now->running, now->recording};
  }
}

void RunWatch::lookAll(QVDB& db) {
  seen_.clear();
  for (const auto& entry : db.getMeasurements())
    if (auto now = shown(*entry)) seen_[entry->id()] = {now->running, now->recording};
}

void RunWatch::check(QVDB& db) {
  std::unordered_set<std::string> present;
  for (const auto& entry : db.getMeasurements()) {
    const std::string& id = entry->id();
    present.insert(id);
    const auto now = shown(*entry);
    if (!now) continue;
    auto [it, fresh] = seen_.try_emplace(id, State{now->running, now->recording});
    State& was = it->second;
    if (fresh) continue;  // its creation was noted
    if (was.running != now->running)
      changeLog().note("measurement", {id}, now->running ? "started" : "stopped");
    if (was.recording != now->recording)
      changeLog().note("measurement", {id}, now->recording ? "recordingStarted" : "recordingEnded");
    was = {now->running, now->recording};
  }
  std::erase_if(seen_, [&](const auto& item) { return !present.contains(item.first); });
}

RunWatch& runWatch() {
  static RunWatch watch;
  return watch;
}

}  // namespace qv::db
