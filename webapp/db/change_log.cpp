#include "webapp/db/change_log.hpp"

#include <algorithm>
#include <array>

#include "core/run_id.hpp"

namespace qv::db {
namespace {

bool isInstrumentPart(std::string_view what) {
  return what == "instrument" || what == "channel" || what == "clock" || what == "sharing";
}

std::uint64_t changedAt(const std::unordered_map<std::string, std::uint64_t>& revisions,
                        const std::string& id, std::uint64_t floor) {
  const auto found = revisions.find(id);
  return std::max(floor, found == revisions.end() ? 0 : found->second);
}

}  // namespace

ChangeLog::ChangeLog(std::size_t ringSize) : ringSize_(ringSize), runId_(serverRunId()) {}

const Notice& ChangeLog::note(std::string what, std::vector<std::string> ids, std::string action) {
  ++revision_;
  auto* revisions = isInstrumentPart(what) ? &instruments_ : what == "measurement" ? &measurements_ : nullptr;
  if (what == "registry") registryChangedAt_ = revision_;
  // A freed instrument or a removed measurement is forgotten: one opened again starts afresh.
  const bool gone = action == "freed" || action == "removed";
  for (const std::string& id : ids) {
    if (!revisions) break;
    if (gone) {
      revisions->erase(id);
    } else {
      (*revisions)[id] = revision_;
    }
  }
  if (ring_.size() == ringSize_) ring_.pop_front();
  ring_.push_back(Notice{revision_, std::move(what), std::move(ids), std::move(action)});
  if (listener_) listener_(ring_.back());
  return ring_.back();
}

std::uint64_t ChangeLog::instrumentChangedAt(const std::string& id) const {
  return changedAt(instruments_, id, registryChangedAt_);
}

std::uint64_t ChangeLog::measurementChangedAt(const std::string& id) const {
  return changedAt(measurements_, id, registryChangedAt_);
}

std::optional<std::vector<Notice>> ChangeLog::since(std::uint64_t revision) const {
  if (revision > revision_) return std::nullopt;
  const std::uint64_t oldest = ring_.empty() ? revision_ + 1 : ring_.front().revision;
  if (revision + 1 < oldest) return std::nullopt;
  return std::vector<Notice>(ring_.end() - static_cast<std::ptrdiff_t>(revision_ - revision), ring_.end());
}

ChangeLog& changeLog() {
  static ChangeLog log;
  return log;
}

NoteOnExit::NoteOnExit(std::string what, std::vector<std::string> ids, std::string action, bool unlessNoted)
    : notice_{0, std::move(what), std::move(ids), std::move(action)},
      mark_(changeLog().revision()),
      unlessNoted_(unlessNoted) {}

NoteOnExit::~NoteOnExit() {
  if (unlessNoted_ && changeLog().revision() != mark_) return;
  try {
    changeLog().note(std::move(notice_.what), std::move(notice_.ids), std::move(notice_.action));
  } catch (...) {  // out of memory while unwinding: the notice is lost, not the process
  }
}

std::string_view instrumentPart(std::string_view method) {
  struct Part {
    std::string_view word, part;
  };
  static constexpr std::array<Part, 9> kParts = {{{"Channel", "channel"},
                                                  {"TriggerLevel", "channel"},
                                                  {"ConditionalFilter", "channel"},
                                                  {"InputDelay", "channel"},
                                                  {"Deadtime", "channel"},
                                                  {"EventDivider", "channel"},
                                                  {"TestSignal", "channel"},
                                                  {"SoftwareClock", "clock"},
                                                  {"Network", "sharing"}}};
  for (const Part& p : kParts)
    if (method.find(p.word) != std::string_view::npos) return p.part;
  return "instrument";
}

}  // namespace qv::db
