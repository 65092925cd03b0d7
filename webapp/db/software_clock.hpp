#pragma once
// The software clock state of an instrument entry: the three settings the front-end edits, each
// wrapped as {"value": ...}, plus the library's live lock status copied in on every refresh.
#include "core/value.hpp"
#include "library/quolvar.hpp"

namespace qv::db {

// Clock off (clock channel null), 10 MHz, averaged over 1000 periods, not enabled.
Value defaultSoftwareClockState();

// Makes only the library calls that `next` needs (null: no new state, just refresh): switch the
// clock on, update it when one of its three settings differs from `stored`, or switch it off.
// Then copies the library's live values into the new state (or a copy of `stored`) and returns
// it for the caller to store. Any failure leaves the caller's stored state as it was.
Value applySoftwareClock(lib::Instrument& instrument, const Value& stored, const Value& next);

}  // namespace qv::db
