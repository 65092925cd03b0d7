#include "webapp/db/software_clock.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/api.hpp"
#include "core/log.hpp"
#include "core/pyhelpers.hpp"

namespace qv::db {
namespace {

constexpr std::array<std::string_view, 3> kSettings = {"clock_channel", "input_frequency",
                                                       "averaging_periods"};

const Value& settingOf(const Value& state, std::string_view key) {
  return getKey(getKey(state, key), "value");
}

// True when the stored state holds the same three settings (numbers compare by value). A stored
// state that lacks one counts as different, so the library gets the new settings.
bool sameAsStored(const Value& stored, const std::array<Value, 3>& settings) {
  for (std::size_t i = 0; i < kSettings.size(); ++i) {
    const auto entry = stored.find(kSettings[i]);
    if (entry == stored.end() || !entry->is_object() || !entry->contains("value")) return false;
    if (!pyEqual(entry->at("value"), settings[i])) return false;
  }
  return true;
}

void changeClock(lib::Instrument& instrument, const Value& stored, const SoftwareClockRequest& next,
                 bool libraryEnabled) {
  using Clock = SoftwareClockRequest::Clock;
  Logger log = logger("root");
  if (next.clock == Clock::Off) {
    if (libraryEnabled) {
      instrument.disableSoftwareClock();
      log->info("disabled the software clock");
    }
    return;
  }
  if (next.clock == Clock::Keep) return;
  if (libraryEnabled && sameAsStored(stored, next.sent)) return;
  instrument.setSoftwareClock(next.channel, next.frequency, next.periods);
  log->info(libraryEnabled ? "updated software clock" : "enabled software clock");
}

void copyLiveState(lib::Instrument& instrument, Value& state) {
  const lib::SoftwareClockState live = instrument.getSoftwareClockState();
  state["enabled"] = live.enabled;
  state["is_locked"] = live.is_locked;
  state["period_error"] = floatText(live.period_error);
  state["phase_error_estimation"] = floatText(live.phase_error_estimation);
  state["error_counter"] = live.error_counter;
}

}  // namespace

Value defaultSoftwareClockState() {
  Value state = Value::object();
  state["input_frequency"]["value"] = 10000000;
  state["averaging_periods"]["value"] = 1000;
  state["clock_channel"]["value"] = nullptr;
  state["enabled"] = false;
  return state;
}

SoftwareClockRequest readSoftwareClock(const Value& next) {
  using Clock = SoftwareClockRequest::Clock;
  SoftwareClockRequest request;
  const Value& channel = settingOf(next, "clock_channel");
  if (channel.is_null()) {
    request.clock = Clock::Off;
  } else if (channel.is_number_integer()) {  // a text or fractional channel names no input
    request.clock = Clock::On;
    request.sent = {channel, settingOf(next, "input_frequency"), settingOf(next, "averaging_periods")};
    // The conversions of the library's own binding, with its names.
    request.channel = detail::fromValue<int>("setSoftwareClock", "input_channel", request.sent[0]);
    request.frequency = detail::fromValue<double>("setSoftwareClock", "input_frequency", request.sent[1]);
    request.periods =
        detail::fromValue<std::int64_t>("setSoftwareClock", "averaging_periods", request.sent[2]);
  }
  if (!next.is_object()) throw TypeError("a software clock state must be a mapping, not " + typeName(next));
  request.state = next;
  return request;
}

Value applySoftwareClock(lib::Instrument& instrument, const Value& stored, const SoftwareClockRequest& next) {
  const bool libraryEnabled = instrument.getSoftwareClockState().enabled;
  changeClock(instrument, stored, next, libraryEnabled);
  Value state = next.state;
  copyLiveState(instrument, state);
  return state;
}

Value applySoftwareClock(lib::Instrument& instrument, const Value& stored, const Value& next) {
  if (!next.is_null()) return applySoftwareClock(instrument, stored, readSoftwareClock(next));
  Value state = stored;
  copyLiveState(instrument, state);
  return state;
}

}  // namespace qv::db
