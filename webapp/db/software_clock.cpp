#include "webapp/db/software_clock.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <string_view>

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

void changeClock(lib::Instrument& instrument, const Value& stored, const Value& next, bool libraryEnabled) {
  Logger log = logger("root");
  const Value& channel = settingOf(next, "clock_channel");
  if (channel.is_null()) {
    if (libraryEnabled) {
      instrument.disableSoftwareClock();
      log->info("disabled the software clock");
    }
    return;
  }
  if (!channel.is_number_integer()) return;  // a text or fractional channel names no input
  const std::array<Value, 3> settings = {channel, settingOf(next, "input_frequency"),
                                         settingOf(next, "averaging_periods")};
  if (libraryEnabled && sameAsStored(stored, settings)) return;
  // By name, so the library's own binding judges the values as they were sent.
  callByName(instrument, "setSoftwareClock", {settings.begin(), settings.end()});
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

Value applySoftwareClock(lib::Instrument& instrument, const Value& stored, const Value& next) {
  const bool libraryEnabled = instrument.getSoftwareClockState().enabled;
  if (!next.is_null()) changeClock(instrument, stored, next, libraryEnabled);
  Value state = next.is_null() ? stored : next;
  copyLiveState(instrument, state);
  return state;
}

}  // namespace qv::db
