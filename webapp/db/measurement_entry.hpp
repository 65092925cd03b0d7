#pragma once
// A measurement registered with the registry: the library measurement object it wraps, the
// instrument entry it runs on, its four settings groups (init, extra, read, json), and what
// the library object lacks: a display name, comments and display flags. Every operation here
// is reachable by name; the entry's own operations hide the library object's of the same name.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "webapp/db/database_entity.hpp"
#include "webapp/db/measurement_classes.hpp"
#include "webapp/db/measurement_options.hpp"

namespace qv::db {

class QuolvarAll;
class Recording;

class MeasurementEntry : public DatabaseEntity {
 public:
  // Binds the extra settings by the layout the read settings select (an empty list: the older
  // flat mapping), counts the construction and gives the default name.
  MeasurementEntry(std::unique_ptr<lib::Measurement> object, QuolvarAll& quolvar, std::string pyClassName,
                   Value init_settings, const Value& extra_settings, Value read_settings,
                   Value json_settings);
  ~MeasurementEntry() override;
  MeasurementEntry(const MeasurementEntry&) = delete;
  MeasurementEntry& operator=(const MeasurementEntry&) = delete;

  static const Api& classApi();
  const Api& api() const override { return classApi(); }
  std::string className() const override { return "MeasurementEntry"; }
  // The class name immediately followed by the id in round brackets.
  std::string repr() const override { return pyClassName_ + "(" + id_ + ")"; }

  // Measurement entries of that class ever constructed in this process.
  static std::int64_t measurementCount(const std::string& pyClassName);
  // The default display name: a blank before every upper-case letter, a blank, and the count
  // from the second instance on (" Counter ", " Counter 2").
  static std::string defaultName(const std::string& pyClassName, std::int64_t count);

  // ---- identity ----
  // Decimal digits, unique among all entries for the life of the process; fixed for the entry.
  const std::string& id() const { return id_; }
  const std::string& getPyClassName() const { return pyClassName_; }
  QuolvarAll& getQuolvar() { return quolvar_; }
  std::string getQuolvarsId() const;
  // The number of the currently wrapped object (the id until the first re-creation).
  std::string getIdFromMeasurementObject() const { return objectId_; }
  lib::Measurement& getMeasurementObject() { return *MeasurementObject_; }
  void setMeasurementObject(std::unique_ptr<lib::Measurement> object);
  Value getIsRunning();
  std::int64_t getMeasurementCount() const { return measurementCount(pyClassName_); }

  // ---- names and display flags (each setter keeps the bound extra-settings record in step) ----
  // By name, names and comments take texts and flags True or False; anything else is a TypeError
  // naming the setter, as setSettings checks before it changes anything.
  Value getName() const { return name_; }
  void setName(const std::string& name);
  Value getComments() const { return comments_; }
  void setComments(const std::string& comments);
  Value getIfDataNormalized() const { return ifDataNormalized_; }
  void setIfDataNormalized(bool value);
  Value getIfDataNormalizedCountsPerPs() const { return ifDataNormalizedCountsPerPs_; }
  void setIfDataNormalizedCountsPerPs(bool value);
  Value getIfDataNormalizedG2() const { return ifDataNormalizedG2_; }
  void setIfDataNormalizedG2(bool value);
  Value getHasLogYAxis() const { return hasLogYAxis_; }
  void setHasLogYAxis(bool value);
  Value getToggleStacking() const { return toggleStacking_; }
  void setToggleStacking(bool toggleStacking);
  // "ps" when the counts-per-picosecond flag is set, else "g2" when the g(2) flag is, else "off".
  std::string getIfDataNormalizedType() const;
  // "ifDataNormalizedCountsPerPs" for "ps", "ifDataNormalizedG2" for anything else.
  static std::string getNormalizationByType(const Value& typeNormalization);

  // ---- dispatch and lifecycle ----
  // The entry's own operation of that name, else the library object's.
  Value runFunctionByName(std::string_view name, const Call& call);
  // Structural comparison with the stored init settings: record order and key order do not count,
  // numbers compare by value, the order inside a record's "value" does.
  bool initSettingsChanged(const Value& newInitSettings);
  // Re-creates the library object from new init settings, keeping the id, names, flags and the
  // other settings groups. The new object is built first: when that fails nothing changes.
  void resetMeasurement(const Value& init_settings);
  // Applies {"init_settings", "extra_settings", "json_settings"}; re-creates the measurement only
  // when the init settings changed. Every record it needs is checked before anything changes.
  void setSettings(const Value& settingsDict);

  // ---- helpers over settings records ----
  // The first record whose "pyVarName" is the text, else an empty record.
  static Value getObjectByPyVarName(const Value& listObjects, const std::string& pyVarName);
  Value getNameFromSetting(const Value& setting) const;
  static Value getCommentsFromSetting(const Value& setting);
  static bool hasDataNormalized(const Value& extraSettings);
  static bool hasLogYAxisProperty(const Value& extraSettings);
  static bool hasToggleStacking(const Value& extraSettings);
  static std::vector<std::string> getMeasurementsWithIfDataNormalized();
  static std::vector<std::string> getMeasurementsWithLogYAxis();
  static bool isNumber(const Value& stringNumber);

  // ---- settings export and binding (measurement_settings.cpp) ----
  // {"id", "isRunning", "init_settings", "settings", "extra_settings", "json_settings", "qvId"}
  Value getSettings();
  // One {"pyVarName", "value"} per display setting the entry holds, in option-table order.
  Value getEntrySettings();
  // Option name -> its getter's value, for every option of the class with a getter.
  Value getMeasurementSettings();
  // The getter's value of one option; with a settings mapping it is stored there instead.
  Value getMeasurementObjectOption(const PropertyParameter& option, Value* settings = nullptr);
  // The class's option descriptors, fixed for the entry; RuntimeError for a class outside the table.
  const MeasurementOptions& getSettingsOptions() const;
  // What its settings show that moves without a request: running, the options the library
  // changes as data comes (ready, counts), and whether it records.
  Value liveValues();
  static Value jsonify(const Value& value) { return value; }
  static std::vector<std::string> getExtraPyVarNames() { return {"ifDataNormalized", "hasLogYAxis"}; }
  Value bindFromOldExtraSettings(Value extraSettings) const;
  Value bindFromLoadedExtraSettings(const Value& extraSettings) const;

  Value getInitSettings() const;
  void setInitSettings(const Value& settings);
  Value getExtraSettings() const;
  void setExtraSettings(const Value& settings);
  Value getReadSettings() const;
  void setReadSettings(const Value& settings);
  Value getJsonSettings() const;
  void setJsonSettings(const Value& settings);

  // ---- data read-out (measurement_data.cpp) ----
  // Scope step traces, normalised correlation with error bars, the log-bin normalisations, or
  // the library's data.
  Value getData();
  Value getCorrelationNormalizedDataWithErrorBars();
  Value getDataNormalizedCountsPerPs();
  Value getDataNormalizedG2();

  // ---- recording to a file (measurement_recording.cpp) ----
  // Starts writing one frame per `interval` seconds to a new file below the data folder;
  // answers the status. RuntimeError while a recording of this measurement is active.
  // The interval and the duration in seconds, or as texts with a unit ("30 min", "1.5 h"); the
  // recording ends by itself after `duration` or after `frames` frames when given.
  Value startRecording(const Value& interval, const std::string& format,
                       const std::optional<std::string>& name, const Value& duration,
                       const std::optional<std::int64_t>& frames);
  // Ends the recording (nothing when none is active); answers the status.
  Value stopRecording();
  // {active, file, frames, bytes, started, interval, lastError, format, paused, skipped}
  Value getRecordingStatus() const;
  bool isRecording() const;

 private:
  // By name: runFunctionByName(fName, *args, **kwargs).
  Value runFunctionByNameCall(const Call& call);
  Value getMeasurementObjectOptionByName(const Value& option, const Value& settings);
  // The stored value of an option fixed by the constructor; read through its getter the first time.
  Value constructorOption(const std::string& name, const std::string& getter);
  Value getSettingsOptionsByName() const;
  Value setMeasurementObjectByName(const Call& call);
  // The stored record of that name takes the value ("value"; for the three-way normalisation also
  // "defaultSelected").
  void syncExtraRecord(std::string_view pyVarName, const Value& value);
  void syncNormalizationRecord();
  // The setter calls an incoming extra-settings list asks for, in order (the three-way choice
  // rewritten in the list as it goes); nothing is called yet.
  using SetterCall = std::pair<std::string, Value>;
  std::vector<SetterCall> setterCalls(Value& incoming, const MeasurementOptions& options) const;
  void applyBoundSettings();
  Value getScopeTraces();
  bool threeWayNormalization() const { return traits_.normalization == Normalization::ThreeWay; }

  std::unique_ptr<lib::Measurement> MeasurementObject_;
  QuolvarAll& quolvar_;
  std::string id_;
  std::string objectId_;
  std::string pyClassName_;
  const MeasurementClass& traits_;
  MeasurementOptions options_;  // empty for a class outside the table
  // Values of the options fixed by the constructor, read once from the current object.
  std::vector<std::pair<std::string, Value>> constructorOptions_;
  Value init_settings_;
  Value extra_settings_;
  Value read_settings_;
  Value json_settings_;
  Value name_ = "";
  Value comments_ = "";
  Value ifDataNormalized_ = false;
  Value ifDataNormalizedCountsPerPs_ = false;
  Value ifDataNormalizedG2_ = false;
  Value hasLogYAxis_ = false;
  Value toggleStacking_ = false;
  // Last, so that it ends (and stops reading this entry) before anything else goes.
  std::unique_ptr<Recording> recording_;
};

// Positional constructor arguments from init settings: the "value" of every record whose "args"
// is true, in order (null for a record without "value").
std::vector<Value> constructorArguments(const Value& initSettings);

}  // namespace qv::db
