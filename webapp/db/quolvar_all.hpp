#pragma once
// Base of both instrument entry kinds (physical and virtual): the wrapped library object, the
// channels, name and comments, the accessors built from setting names, the software clock, and
// the link to the registry. Every operation here is reachable by name.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webapp/db/channel.hpp"
#include "webapp/db/database_entity.hpp"

namespace qv::db {

class MeasurementEntry;
struct InstrumentSettings;
struct QuolvarSettings;
class QVDB;

class QuolvarAll : public DatabaseEntity {
 public:
  ~QuolvarAll() override;
  QuolvarAll(const QuolvarAll&) = delete;
  QuolvarAll& operator=(const QuolvarAll&) = delete;

  static const Api& classApi();
  std::string repr() const override { return "QV(" + id() + ")"; }

  // ---- what the registry relies on ----
  // The id the entry is registered under.
  virtual const std::string& id() const { return id_; }
  // The instrument dictionary of this entry.
  virtual Value getSettings() = 0;
  // Applies an instrument dictionary: settings, channels, software clock (and a physical
  // instrument's network server), in that order. The whole dictionary is read and converted
  // first, so only the library can refuse a step once the first is applied.
  void setSettings(const Value& settings);
  virtual void applySettings(const InstrumentSettings& settings);
  // The wrapped library instrument object; Error once the library released it.
  virtual lib::Instrument& getQuolvar();
  // The entry's own operation of that name, else the library object's.
  virtual Value runFunctionByName(std::string_view name, const Call& call);
  // The instruments synchronised with this one: records of "serial", "model", "firmware_version".
  virtual Value getSyncedDevices();
  void setDB(QVDB* database) { database_ = database; }
  // Error (after an info log) while no registry is linked.
  QVDB& getDB();
  // This instrument's measurement entries, in registration order; empty while no registry is linked.
  std::vector<MeasurementEntry*> getMeasurements();
  // Called once the library has released the object: from then on nothing reaches it, even
  // when the entry could not be removed.
  void markReleased() { released_ = true; }
  bool isReleased() const { return released_; }

  // ---- identity ----
  Value getName() const { return name_; }
  void setName(const Value& name) { name_ = name; }
  Value getComments() const { return comments_; }
  void setComments(const Value& comments) { comments_ = comments; }
  bool getIsVirtual() const { return isVirtual_; }
  // The library object's configuration, read afresh.
  Value getBackendConfiguration();

  // ---- channels (quolvar_all_channels.cpp) ----
  const std::vector<int>& getAllChannels() const { return allChannels_; }
  std::vector<int> getChannelsRisingEdge() const;
  std::vector<int> getChannelsFallingEdge() const;
  const std::vector<int>& getPhysicalChannels() const { return physicalChannels_; }
  int getChannelNumberScheme() const { return channelNumberScheme_; }
  int getChannelNumberSchemeZero() const { return lib::QV_CHANNEL_NUMBER_SCHEME_ZERO; }
  int getChannelNumberSchemeOne() const { return lib::QV_CHANNEL_NUMBER_SCHEME_ONE; }
  int getUnusedChannel() const { return lib::CHANNEL_UNUSED; }
  // The library object's answer, unchanged.
  virtual int getInvertedChannel(int channel);
  // The same for a channel number or its decimal text.
  int getInvertedChannelForSettings(const Value& channel);
  std::vector<Channel*> getChannelObjects();
  Value getChannelSettings();
  // The library object's value of one of Channel::CHANNEL_SETTINGS_NAMES (by its index there)
  // for a channel, as quolvarObjectGetter would read it; the getters are looked up once, since
  // the object's operations never change.
  // `channel` is a call holding the channel number alone.
  virtual Value channelSetting(std::size_t setting, const Call& channel);
  // Applies the dictionary's "channels" list to every channel; the whole list is read and
  // converted before the first value is written.
  void setChannelSettings(const Value& settings);
  void applyChannelSettings(const std::vector<Channel::Plan>& mappings);

  // ---- instrument facts ----
  virtual std::int64_t getPsPerClock();
  // [0, 2.5] for the "Quolvar Sprint", [-2.5, 2.5] for every other model.
  virtual Value getTriggerLevelRange();
  virtual std::vector<int> getConditionalFilterTrigger();
  virtual std::vector<int> getConditionalFilterFiltered();
  void setConditionalFilter(const std::vector<int>& trigger, const std::vector<int>& filtered);
  // "overflows", "lastError" (the last backend log record, kept), "softwareClock" (refreshed).
  virtual Value getStatus();
  void clearErrors();

  // ---- settings dictionary and accessors (quolvar_all_settings.cpp) ----
  virtual Value getQVSettings();
  // Applies the dictionary's "settings" part: false when there is nothing to apply, else null.
  Value setQuolvarSettings(const Value& settings);
  virtual void applyQuolvarSettings(const QuolvarSettings& settings);
  // The channel numbers of a filter value: a list as it is, or the keys of a mapping whose
  // values are true.
  Value getIndexesTrueValues(const Value& values);
  const Value& getKeyValue(const Value& dictionary, const std::string& key);
  // "get" or "set", then the setting name with its first letter in upper case.
  std::string xetterFunctionName(const std::string& setting, const std::string& mode);
  // Calls the library object's setter with the arguments; a missing setter is only logged.
  virtual void quolvarObjectSetter(const std::string& setting, const std::vector<Value>& args);
  // The library object's getter result, called with the argument when one is given.
  virtual Value quolvarObjectGetter(const std::string& setting,
                                    const std::optional<Value>& argument = std::nullopt);

  // ---- measurements (quolvar_all_measurements.cpp) ----
  // Measurement class name -> number of this instrument's measurements of that class.
  Value getCountPyClassName();
  std::int64_t getSettingIndex(const std::string& pyVarName, const Value& options);
  Value getSettingByPyVarName(const std::string& pyVarName, const Value& options);
  // The entry options with name and comments taken from the extra options, when the entry's
  // name is still the class name.
  Value bindFromExtra(Value entryOptions, const Value& extraOptions, const std::string& className);

  // ---- software clock ----
  Value getSoftwareClockState() const { return softwareClockState_; }
  void initDefaultSoftwareClockState();
  // Applies a new state (null: none), refreshes it from the library, stores and returns it.
  Value handleSoftwareClock(const Value& newState = nullptr);

 protected:
  // Derived constructors set the id, the scheme and the channel list, then call buildChannels.
  // `library` is the one the object came from. Registry tests build stand-ins without an object.
  QuolvarAll(const std::string& loggerName, lib::Library& library,
             std::unique_ptr<lib::Instrument> object = nullptr);

  // The wrapped object; Error when there is none or the library released it.
  lib::Instrument& object();
  // Channel objects in the scheme's order, then the physical channel list.
  void buildChannels();
  // Runs a derived constructor's steps; should one fail, the wrapped object is handed back to
  // its library before the error passes on, so the device does not stay locked.
  void buildOrRelease(const std::function<void()>& build);
  // Each measurement's element of the instrument dictionary: its settings, with its class name
  // as read settings and its entry options as extra settings.
  Value measurementElements();
  // The level at which a missing library setter is logged.
  virtual int missingSetterLevel() const;

  std::unique_ptr<lib::Instrument> QuolvarObject_;
  Value softwareClockState_;
  std::string id_;
  bool isVirtual_ = false;
  int channelNumberScheme_ = lib::QV_CHANNEL_NUMBER_SCHEME_AUTO;
  std::vector<int> allChannels_;
  std::vector<std::unique_ptr<Channel>> channels_;
  std::vector<int> physicalChannels_;
  Value name_ = "";
  Value comments_ = "";

 private:
  Value runFunctionByNameCall(const std::string& name, const Value& args, const Value& kwargs);

  std::vector<const Api::Invoker*> channelGetters_;  // filled on the first channel read
  QVDB* database_ = nullptr;
  bool released_ = false;
};

}  // namespace qv::db
