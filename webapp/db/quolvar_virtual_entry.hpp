#pragma once
// The registry's entry for a virtual instrument, which replays recorded time tags through the
// library. It answers the instrument facts a replay object lacks itself (channel list, model,
// DAC range, clock period, trigger levels, event dividers, normalization); replay calls find no
// operation here and reach the library object.
//
// Choices:
// - The conditional filter is reported as the library object holds it, so the entry shows the
//   filter that was set.
// - An incoming "normalization" setting is kept as the entry's flag (and passed to the library
//   object when it has a setter), so what was set is what is reported and exported.
// - getStatus reports each backend error at most once to this entry, without emptying the list
//   that the other instruments report from.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "webapp/db/quolvar_all.hpp"

namespace qv::db {

class QuolvarVirtualEntry : public QuolvarAll {
 public:
  // Wraps a library virtual instrument under the serial, unchanged: every channel's dead time
  // 0, replay speed 1. Should that fail, the object goes back to the library before the error
  // passes on.
  QuolvarVirtualEntry(lib::Library& library, std::unique_ptr<lib::Instrument> object, std::string serial);

  static const Api& classApi();
  const Api& api() const override { return classApi(); }
  std::string className() const override { return "QuolvarVirtualEntry"; }

  // Virtual entries made in this process; gives the default names.
  static std::int64_t QuolvarCount;

  Value getSettings() override;
  Value getQVSettings() override;
  void applyQuolvarSettings(const QuolvarSettings& settings) override;
  Value getStatus() override;
  // Some channel facts are answered here rather than by the replay object: each read goes by name.
  Value channelSetting(std::size_t setting, const Call& channel) override;
  Value quolvarObjectGetter(const std::string& setting,
                            const std::optional<Value>& argument = std::nullopt) override;

  // ---- fixed answers ----
  std::vector<int> getChannelList() const;
  std::string getModel() const { return "Quolvar Virtual"; }
  Value getDACRange() const { return Value::array({-2.5, 2.5}); }
  Value getTriggerLevelRange() override { return getDACRange(); }
  std::int64_t getPsPerClock() override { return 1000; }
  double getTriggerLevel(const Value& channel) const { return 0.5; }
  std::int64_t getEventDivider(const Value& channel) const { return 1; }
  bool getNormalization() const { return normalization_; }

 protected:
  int missingSetterLevel() const override;

 private:
  void build();

  bool normalization_ = true;
  std::uint64_t lastReportedError_ = 0;
};

}  // namespace qv::db
