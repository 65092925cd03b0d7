#pragma once
// One channel number (one edge of one input) of an instrument entry: its physical channel, its
// display name and virtual flag, and its five hardware settings, which live in the library
// object and are read and written through the entry's accessors.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webapp/db/database_entity.hpp"

namespace qv::db {

class QuolvarAll;

class Channel : public DatabaseEntity {
 public:
  // The hardware settings, in the order of the channel dictionary.
  static constexpr std::array<std::string_view, 5> CHANNEL_SETTINGS_NAMES = {
      "testSignal", "triggerLevel", "deadtime", "inputDelay", "eventDivider"};
  // Kept in the channel itself.
  static constexpr std::array<std::string_view, 2> CHANNELS_EXTRA_SETTINGS = {"name", "virtual"};
  // Belong to the physical input: never written through its falling edge.
  static constexpr std::array<std::string_view, 2> PHYSICAL_SETTINGS = {"testSignal", "triggerLevel"};

  // What one channel mapping asks of its channel, with its values already converted.
  struct Plan {
    struct Write {
      std::string setting;
      Value value;
    };
    std::int64_t number = 0;    // the channel the mapping names
    std::vector<Write> writes;  // hardware settings, in the mapping's order
    std::optional<Value> name;
    std::optional<Value> virtualFlag;
  };

  Channel(QuolvarAll& entry, int number);

  static const Api& classApi();
  const Api& api() const override { return classApi(); }
  std::string className() const override { return "Channel"; }
  std::string repr() const override { return "Channel " + std::to_string(number_); }

  int getNumber() const { return number_; }
  // The rising-edge number of this channel's input; CHANNEL_UNUSED for a number the instrument
  // does not list.
  int getPhysicalChannel();
  // True for a falling edge or a number the instrument does not list.
  bool isVirtual();
  // The channel dictionary: number, the five hardware values read afresh, name, virtual flag.
  Value getSettings();
  // Applies the first mapping of the list that names this channel: true, or null when none does.
  Value setSettings(const Value& mappings);

  // The two halves of setSettings: planning reads and converts every value the first matching
  // mapping holds, so a mapping that fails changes nothing; applying writes them.
  std::optional<Plan> planSettings(const Value& mappings);
  void applySettings(const Plan& plan);
  // Every mapping of a list read and converted, whichever channel it names, so that a list with
  // one bad value is refused before any channel is written.
  static std::vector<Plan> readMappings(const Value& mappings);
  // One mapping read and converted; the error names the channel and the setting.
  static Plan readMapping(const Value& mapping);
  // The first of the read mappings that names this channel, without the settings of the
  // physical input when this is a falling edge; nullopt when none names it.
  std::optional<Plan> planFrom(const std::vector<Plan>& plans);

 private:
  // The value as the library's setter takes it; the error names the channel and the setting.
  static Value convertSetting(std::int64_t channel, std::string_view setting, const Value& value);
  static void requireList(const Value& mappings);
  static std::int64_t numberOf(const Value& mapping);

  int number_;
  QuolvarAll& entry_;
  Value name_;
  Value virtual_;
};

}  // namespace qv::db
