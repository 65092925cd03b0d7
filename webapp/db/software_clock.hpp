#pragma once
// The software clock state of an instrument entry: the three settings the front-end edits, each
// wrapped as {"value": ...}, plus the library's live lock status copied in on every refresh.
#include <array>
#include <cstdint>

#include "core/value.hpp"
#include "library/quolvar.hpp"

namespace qv::db {

// Clock off (clock channel null), 10 MHz, averaged over 1000 periods, not enabled.
Value defaultSoftwareClockState();

// A new state read before anything is called: the library call it asks for, its values converted
// as the library's setSoftwareClock converts them (KeyError for a missing key, the binding's
// TypeError or ValueError for a value it refuses).
struct SoftwareClockRequest {
  enum class Clock { Keep, Off, On };
  Value state;                // stored, with the library's live values, once applied
  Clock clock = Clock::Keep;  // Keep: a channel that is no whole number names no input
  std::array<Value, 3> sent;  // channel, frequency and periods as sent, compared with the stored
  int channel = 0;
  double frequency = 0;
  std::int64_t periods = 0;
};
SoftwareClockRequest readSoftwareClock(const Value& next);

// Makes only the library calls that `next` needs (null: no new state, just refresh): switch the
// clock on, update it when one of its three settings differs from `stored`, or switch it off.
// Then copies the library's live values into the new state (or a copy of `stored`) and returns
// it for the caller to store. Any failure leaves the caller's stored state as it was.
Value applySoftwareClock(lib::Instrument& instrument, const Value& stored, const Value& next);
Value applySoftwareClock(lib::Instrument& instrument, const Value& stored, const SoftwareClockRequest& next);

}  // namespace qv::db
