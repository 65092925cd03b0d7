#pragma once
// Every change of state the server makes, numbered: one revision counter, a bounded ring of the
// latest notices (for clients that come back after a break), the revision at which each
// instrument and measurement last changed (for conditional writes), and the run id that tells
// one start of the server from another. Used on the loop only, like the registry.
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qv::db {

struct Notice {
  std::uint64_t revision = 0;
  // "instrument", "channel", "clock", "sharing" (all of one instrument), "measurement",
  // "registry" (anything may have changed), "library" (a call on the library or the registry
  // that names no instrument or measurement).
  std::string what;
  std::vector<std::string> ids;
  std::string action;
};

class ChangeLog {
 public:
  static constexpr std::size_t kRingSize = 1024;
  explicit ChangeLog(std::size_t ringSize = kRingSize);

  // 16 hexadecimal digits drawn at random when the log is made.
  const std::string& runId() const { return runId_; }
  std::uint64_t revision() const { return revision_; }

  // Moves the revision on by one and tells the listener.
  const Notice& note(std::string what, std::vector<std::string> ids, std::string action);

  // The revision at which that instrument (measurement) last changed: its own notices and the
  // registry's; 0 when neither ever did.
  std::uint64_t instrumentChangedAt(const std::string& id) const;
  std::uint64_t measurementChangedAt(const std::string& id) const;

  // Every notice after `revision`, in order; nullopt when the ring no longer holds them all, or
  // the revision was never reached.
  std::optional<std::vector<Notice>> since(std::uint64_t revision) const;

  // Called with each notice once it is noted; one listener, an empty function for none.
  void onNotice(std::function<void(const Notice&)> listener) { listener_ = std::move(listener); }

 private:
  std::size_t ringSize_;
  std::string runId_;
  std::uint64_t revision_ = 0;
  std::uint64_t registryChangedAt_ = 0;
  std::deque<Notice> ring_;
  std::unordered_map<std::string, std::uint64_t> instruments_, measurements_;
  std::function<void(const Notice&)> listener_;
};

// The server's log: process-wide, like the registry's lists.
ChangeLog& changeLog();

// Notes a change when it leaves its scope, however it leaves (a failure half-way may have
// changed something); with `unlessNoted`, only when nothing was noted meanwhile, since what ran
// noted something more precise itself.
class NoteOnExit {
 public:
  NoteOnExit(std::string what, std::vector<std::string> ids, std::string action, bool unlessNoted = false);
  ~NoteOnExit();
  NoteOnExit(const NoteOnExit&) = delete;
  NoteOnExit& operator=(const NoteOnExit&) = delete;

 private:
  Notice notice_;
  std::uint64_t mark_;
  bool unlessNoted_;
};

// What an instrument operation of that name changes: "channel", "clock", "sharing" or
// "instrument".
std::string_view instrumentPart(std::string_view method);

}  // namespace qv::db
