#pragma once
// The backend log list: warnings and errors that the instrument library reports through its log
// callback, possibly from its own threads, kept for the instrument entries' status. One list
// for the process, guarded by one lock.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/value.hpp"

namespace qv::db {

// The list keeps only its most recent records.
inline constexpr std::size_t kBackendLogCapacity = 1000;

// The library's log callback. Keeps {"message", "level"} of warnings and errors unless the
// message repeats the last kept one. Never throws.
void log_handler(int level, const std::string& message) noexcept;

// The last kept record, or null when the list is empty.
Value lastBackendError();
// The last kept record (or null), emptying the list in the same step.
Value takeLastBackendError();
// The last kept record when it was kept after the one numbered `seen` (else null), and `seen`
// moves to it: a reader reports each record at most once without emptying the list for others.
Value lastBackendErrorAfter(std::uint64_t& seen);
void clearBackendErrors();
// Every kept record, oldest first.
Value backendErrors();

}  // namespace qv::db
