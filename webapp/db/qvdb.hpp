#pragma once
// The registry: open instruments and running measurements, and the three dispatchers behind
// the RPC endpoints.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webapp/db/database_entity.hpp"
#include "webapp/db/reply_cache.hpp"

namespace qv::db {

// The registry's serial cut: the first 10 characters of a serial (all of it when shorter).
std::string filterQuolvarSerial(const std::string& serial);
// An id the instrument route reaches: ASCII letters, digits and commas, at least one.
bool isRoutableId(std::string_view id);
// The resolution of that name ("Standard", "HighResA" to "HighResC"); Error "Unknown resolution: ...".
lib::Resolution resolutionNamed(const std::string& raw);

class QuolvarAll;
class MeasurementEntry;
struct CheckedDocument;
struct SetUp;
class PendingRestore;

using QuolvarList = std::vector<std::unique_ptr<QuolvarAll>>;
using MeasurementList = std::vector<std::unique_ptr<MeasurementEntry>>;

class QVDB : public DatabaseEntity {
 public:
  // A registry that opens instruments and builds measurements through `library`: the simulated
  // library or the instrument library, as whoever builds the server chooses.
  explicit QVDB(lib::Library& library);
  static const Api& classApi();
  const Api& api() const override { return classApi(); }
  std::string className() const override { return "QVDB"; }

  // The configuration document used when none is named.
  std::string databasePath = "quolvar-webapp.conf";

  // Dispatchers (module, instrument, measurement endpoints).
  Value runModuleFunction(const std::string& methodName, const Call& call);
  Value runQuolvarFunction(const std::string& serial, const std::string& method, const Value& args,
                           const Value& kwargs);
  Value runMeasurementFunction(const std::string& mId, const std::string& methodName, const Call& call);

  // ---- replies kept between requests (qvdb_replies.cpp) ----
  // The revision of the server's change log: it moves with every change a request or a restore
  // makes to the registry or its instruments, and a kept reply text stands only as long as the
  // generation it was built at.
  static std::uint64_t generation();
  // Notes a change: what changed ("instrument", "measurement", ...), the ids, the action.
  static void noteChange(std::string what, std::vector<std::string> ids, std::string action);
  // Whether an operation of that name, on any endpoint, leaves every state as it was: the reads
  // of data and settings, the scan, and getters ("get" or "is" and an upper-case letter).
  static bool onlyReads(std::string_view method);
  // getSettings (instrument, measurement) and scanQuolvar() without arguments: the kept reply
  // text while nothing changed, else the result built through the dispatchers, whose text is
  // then kept with keepReply (on the loop, wherever it was written).
  KeptRead instrumentSettingsRead(const std::string& serial);
  KeptRead measurementSettingsRead(const std::string& mId);
  KeptRead scanRead();
  SharedText keepReply(KeptRead&& read, std::string text);

  // Frees and removes every instrument with its measurements, then applies the document
  // (null: nothing more). The stop request calls it with null.
  Value reset(const Value& document = nullptr);

  // The two lists belong to the class: every registry object sees the same entries, in order
  // of registration.
  QuolvarList& getQuolvars();
  MeasurementList& getMeasurements();

  // The entry whose id equals the serial's text, else the first whose id contains it;
  // Error when none does. `serial` is a text or a number.
  QuolvarAll& getQuolvarById(const Value& serial);
  // Lookups by id take a text or a number and compare its text form.
  bool quolvarExists(const Value& serial);
  // Every instrument entry's settings element, in registration order.
  Value getQuolvarsDict();
  // The entry whose id is the text of mId (a text or a number), or null.
  MeasurementEntry* getMeasurementById(const Value& mId);
  bool measurementExists(const Value& mId);
  std::vector<MeasurementEntry*> getMeasurementsByQuolvarId(const Value& serial);

  // ---- discovery and connection (qvdb_discovery.cpp) ----
  // Registered instruments first (active), then the found serials that belong to none of them.
  Value scanQuolvar(bool only_db = false);
  lib::Resolution textToResolution(const std::string& raw);
  // Opens an instrument (an empty serial lets the library choose) and registers it under the
  // first 10 characters of its own serial; answers {"id", "qvConfiguration"}.
  Value createQuolvar(const Value& serial = "", const std::string& resolution_raw = "Standard");
  Value createQuolvarVirtual(const std::string& serial);
  // Builds the entry around the object and registers it; an empty serial lets the entry derive
  // its id. When the entry cannot be built, the object is released again.
  QuolvarAll& addQuolvar(std::unique_ptr<lib::Instrument> object, const std::string& serial = "",
                         bool isVirtual = false, const std::vector<std::string>& synced = {});
  void addQuolvarEntry(std::unique_ptr<QuolvarAll> entry);
  // Removes the entry whose id equals the serial's text exactly.
  bool removeQuolvarEntry(const Value& serial);
  void deleteQuolvarsMeasurements(QuolvarAll& entry);
  // Releases the instrument through the library, then removes its measurements and its entry:
  // false when that removal failed (the entry then never reaches its released object again).
  bool deleteQuolvar(const Value& serial);
  std::int64_t deleteAllQuolvars(const std::vector<Value>& active_serials);

  // ---- measurements (qvdb_measurements.cpp) ----
  // Builds a measurement of the class on the instrument from the constructor arguments, wraps it
  // in an entry with the four settings groups and registers it: answers [id, option read-out].
  // With from_reset (a restored document) a timed run is left stopped and empty.
  Value createMeasurement(const Value& qvId, const std::string& pyClassName,
                          const Value& args = Value::array(), const Value& kwargs = Value::object(),
                          const Value& init_settings = Value::array(),
                          const Value& extra_settings = Value::array(),
                          const Value& read_settings = Value::object(),
                          const Value& json_settings = Value::object(), bool from_reset = false);
  void addMeasurementEntry(std::unique_ptr<MeasurementEntry> measurement);
  // Stops the measurement and takes it out of the registry; an unknown id does nothing.
  void removeMeasurementById(const Value& mId);

  // ---- configuration documents (qvdb_config.cpp) ----
  // The set-up as a document {"QuolvarVersion", "quolvars"}: the instruments in registration
  // order (only those qv_filter names, when it names any), without the keys of key_filter.
  Value toDict(const std::vector<std::string>& qv_filter = {},
               const std::vector<std::string>& key_filter = {});
  // toDict without the ignore list's keys, or without key_filter's when it is given; the path
  // is only logged.
  Value save(const std::string& path = "", const std::vector<std::string>& qv_filter = {},
             const std::optional<std::vector<std::string>>& key_filter = std::nullopt);
  // The document of a file inside the working directory (empty: databasePath); load restores it.
  Value getDict(const std::string& path = "");
  void load(const std::string& path = "");
  // The same for a file anywhere (the command line's --config).
  void loadFile(const std::string& path);
  // Restores the document of a YAML or JSON text: {"status", "code"}, or {"error": {"message",
  // "status": 404}} when it names no virtual instrument and none is registered or attached.
  // Error "Error in the configuration file formatting" (nothing changed) when it cannot be restored.
  Value loadFromString(const std::string& contents);
  // The registry's steps once a document was read and checked elsewhere (document_reading.hpp,
  // on a worker thread): loadFromString's, and load's (reset with the document).
  Value loadChecked(const CheckedDocument& checked);
  // Restores a backup the server made before a restore (by its file name, as listBackups gives it).
  Value loadBackup(const std::string& name);
  // The backups' file names, newest first.
  std::vector<std::string> listBackups();
  Value resetChecked(const CheckedDocument& checked);
  // The same restores in steps (pending_restore.hpp), so that the backup is written off this
  // thread: Load answers as loadFromString, Reset as reset, File nothing (load, loadBackup).
  // Begun while another restore's backup is being written: RuntimeError, nothing changed.
  enum class RestoreKind { Load, Reset, File };
  std::shared_ptr<PendingRestore> beginRestore(const CheckedDocument& checked, RestoreKind kind);
  // After a backup was written: Error (nothing changed) when it could not be; when requests
  // changed the set-up meanwhile, the changed one waits to be written in its place.
  void checkBackup(PendingRestore& restore);
  // Applies the set-up (once no backup waits) and answers the operation's result.
  Value finishRestore(PendingRestore& restore);
  // Every step on this thread, the backup included.
  Value restoreHere(PendingRestore& restore);
  // Makes room for one element's instrument and opens it (falling back to whatever physical
  // instrument the library offers, never for a virtual one); answers the id it is registered under.
  std::string manageQuolvars(const Value& serial, std::vector<std::string> active_serials, bool isVirtual,
                             const std::string& resolution_raw);
  Value load_json_settings(const Value& measurement);

  std::string getBackEndVersion();
  std::vector<std::string> getBackEndVersionList();
  Value handleUsageStatistics(const Value& changeStatus = nullptr);

 private:
  Value runModuleFunctionByName(const Call& call);
  Value runMeasurementFunctionByName(const Call& call);
  // By name, the operations that take a registry or library object are refused: no JSON value
  // can name one.
  Value addQuolvarByName(const Call& call);
  Value addQuolvarEntryByName(const Call& call);
  Value deleteQuolvarsMeasurementsByName(const Call& call);
  Value addMeasurementEntryByName(const Call& call);
  static Api withConfigurationOperations(Api api);
  // The checked document's set-up, confirmed with the library; Error "Error in the configuration
  // file formatting: " and the place and reason when it cannot be restored.
  SetUp confirmedSetUp(const CheckedDocument& checked);
  // Places and configures each instrument and re-creates its measurements. A failure then is the
  // library's: it keeps its kind and gains the backup's path (when one was written) in its text.
  void restoreSetUp(const SetUp& setUp, const std::optional<std::string>& backup);
  void applySetUp(const SetUp& setUp);
  // The running set-up, to be written as the restore's backup; Error (nothing changed) when it
  // cannot be read.
  void takeRunningSetUp(PendingRestore& restore);
  [[noreturn]] void backupFailed(const std::string& reason);
  // The ids registered before a restore that it has not deleted yet, and whether the first of
  // them is gone (named by an element, or deleted to make room).
  struct Placement {
    std::vector<std::string> registered;
    bool roomMade = false;
  };
  std::string placeQuolvar(const Value& serial, Placement& placement, bool isVirtual,
                           const std::string& resolution);
  // The library's class of that name; RuntimeError "The class '...' does not exist".
  const lib::MeasurementConstructor& measurementClass(lib::Library& library, const std::string& pyClassName);
  // Makes the library object (a restored timed run stopped and cleared); a failure is logged and
  // raised as a RuntimeError that carries the constructor's own message.
  std::unique_ptr<lib::Measurement> constructMeasurement(const lib::MeasurementConstructor& construct,
                                                         QuolvarAll& quolvar, const std::string& pyClassName,
                                                         const Call& call, const Value& json_settings,
                                                         bool from_reset);
  void checkVirtualId(const std::string& serial);
  Value scanElement(QuolvarAll& entry, lib::Library& library, std::vector<std::string>& activeSerials);

  ReplyCache replies_;
  // A restore's backup is being written: another restore waits its turn (refused). This
  // registry's own, so a server stopped meanwhile leaves nothing behind for the next one.
  bool restoreRunning_ = false;
};

}  // namespace qv::db
