#include "webapp/db/qvdb.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <exception>
#include <optional>

#include "core/forwarding.hpp"
#include "core/pyhelpers.hpp"
#include "library/loader.hpp"
#include "webapp/db/change_log.hpp"
#include "webapp/db/document_reading.hpp"
#include "webapp/db/measurement_entry.hpp"
#include "webapp/db/quolvar_all.hpp"
#include "webapp/db/run_watch.hpp"

namespace qv::db {
namespace {

// Never destroyed: entries own library objects, which must not be released during exit.
QuolvarList& quolvarList() {
  static auto* list = new QuolvarList;
  return *list;
}

MeasurementList& measurementList() {
  static auto* list = new MeasurementList;
  return *list;
}

// After a call that may have changed state (any but a read): notes it, unless the call noted
// something more precise itself, and takes the run state it left as seen.
class PossibleChange {
 public:
  PossibleChange(QVDB& db, bool reads, std::string what, std::vector<std::string> ids, std::string action,
                 std::optional<std::string> measurementId = std::nullopt)
      : db_(db), measurementId_(std::move(measurementId)) {
    if (!reads) note_.emplace(std::move(what), std::move(ids), std::move(action), true);
  }
  ~PossibleChange() {
    if (!note_) return;
    note_.reset();
    try {
      if (measurementId_) {
        runWatch().look(db_, *measurementId_);
      } else {
        runWatch().lookAll(db_);
      }
    } catch (...) {  // the watch then notes what it finds at its next look
    }
  }

 private:
  QVDB& db_;
  std::optional<std::string> measurementId_;
  std::optional<NoteOnExit> note_;
};

// Calls that only pass a call on to an instrument or a measurement, whose dispatcher notes it.
bool forwards(std::string_view method) {
  return method == "runQuolvarFunction" || method == "runMeasurementFunction";
}

}  // namespace

QVDB::QVDB(lib::Library& library) : DatabaseEntity("QVDB", library) {
  try {
    lib::instrumentLibrary().setFrontend(lib::FrontendType_WebApp);
    log_->info("Successfully called setFrontend({})", static_cast<int>(lib::FrontendType_WebApp));
  } catch (const std::exception& e) {
    log_->error("Not able to call setFrontend for Quolvar backend usage statistics\n{}", describeError(e));
  }
}

const Api& QVDB::classApi() {
  static const Api api = withConfigurationOperations(
      Api(DatabaseEntity::classApi())
          .defRaw("runModuleFunction", &QVDB::runModuleFunctionByName)
          .def("runQuolvarFunction", &QVDB::runQuolvarFunction,
               {arg("serial"), arg("method"), arg("args") = Value::array(), arg("kwargs") = Value::object()})
          .defRaw("runMeasurementFunction", &QVDB::runMeasurementFunctionByName)
          .def("reset", &QVDB::reset, {arg("database_dict") = Value::array()})
          .def("getQuolvars", &QVDB::getQuolvars)
          .def("getQuolvarById", &QVDB::getQuolvarById, {arg("serial")})
          .def("quolvarExists", &QVDB::quolvarExists, {arg("serial")})
          .def("getQuolvarsDict", &QVDB::getQuolvarsDict)
          .def("getMeasurements", &QVDB::getMeasurements)
          .def("getMeasurementById", &QVDB::getMeasurementById, {arg("mId")})
          .def("measurementExists", &QVDB::measurementExists, {arg("mId")})
          .def("getMeasurementsByQuolvarId", &QVDB::getMeasurementsByQuolvarId, {arg("serial")})
          .def("getBackEndVersion", &QVDB::getBackEndVersion)
          .def("getBackEndVersionList", &QVDB::getBackEndVersionList)
          .def("handleUsageStatistics", &QVDB::handleUsageStatistics, {arg("changeStatus") = nullptr})
          // discovery and connection
          .def("scanQuolvar", &QVDB::scanQuolvar, {arg("only_db") = false})
          .def("textToResolution", &QVDB::textToResolution, {arg("raw")})
          .def("createQuolvar", &QVDB::createQuolvar,
               {arg("serial") = "", arg("resolution_raw") = "Standard"})
          .def("createQuolvarVirtual", &QVDB::createQuolvarVirtual, {arg("serial")})
          .defRaw("addQuolvar", &QVDB::addQuolvarByName)
          .defRaw("addQuolvarEntry", &QVDB::addQuolvarEntryByName)
          .def("removeQuolvarEntry", &QVDB::removeQuolvarEntry, {arg("serial")})
          .defRaw("deleteQuolvarsMeasurements", &QVDB::deleteQuolvarsMeasurementsByName)
          .def("deleteQuolvar", &QVDB::deleteQuolvar, {arg("serial")})
          .def("deleteAllQuolvars", &QVDB::deleteAllQuolvars, {arg("active_serials")})
          .def("removeMeasurementById", &QVDB::removeMeasurementById, {arg("mId")})
          // measurements
          .def("createMeasurement", &QVDB::createMeasurement,
               {arg("qvId"), arg("pyClassName"), arg("args") = Value::array(),
                arg("kwargs") = Value::object(), arg("init_settings") = Value::array(),
                arg("extra_settings") = Value::array(), arg("read_settings") = Value::object(),
                arg("json_settings") = Value::object(), arg("from_reset") = false})
          .defRaw("addMeasurementEntry", &QVDB::addMeasurementEntryByName));
  return api;
}

// ---- dispatchers ----

Value QVDB::runModuleFunction(const std::string& methodName, const Call& call) {
  PossibleChange change(*this, onlyReads(methodName) || forwards(methodName), "library", {}, methodName);
  lib::Library& library = importQuolvar();
  try {
    return runObjectsFunction(*this, methodName, call);
  } catch (const FunctionNotFound&) {
    if (api().has(methodName)) throw;  // the registry operation's own failure
  }
  try {
    return runObjectsFunction(library, methodName, call);
  } catch (const RecursionError&) {
    throw;  // the request's own nesting, not a failure of the library's function
  } catch (const std::exception& e) {
    log_->info("There is no {} method in the API", methodName);
    log_->info("Exception {}", e.what());
    return nullptr;
  }
}

Value QVDB::runQuolvarFunction(const std::string& serial, const std::string& method, const Value& args,
                               const Value& kwargs) {
  QuolvarAll* entry = nullptr;
  try {
    entry = &getQuolvarById(serial);
  } catch (const Error&) {
    if (method != "createQuolvar") throw;
  }
  if (!entry) {
    log_->info("Quolvar with serial {} is not in the database, creating it...", serial);
    runObjectsFunction(*this, "createQuolvar", Call{{Value(serial)}});
    return nullptr;
  }
  if (method == "freeQuolvar") {
    runObjectsFunction(*this, "deleteQuolvar", Call{{Value(serial)}});
    return nullptr;
  }
  if (!args.is_null() && !args.is_array()) {
    throw TypeError(fmt::format("runQuolvarFunction() argument 'args' must be list, not {}", typeName(args)));
  }
  PossibleChange change(*this, onlyReads(method), std::string(instrumentPart(method)), {entry->id()}, method);
  // Borrowed: the arguments are passed on as they came.
  Call call;
  if (args.is_array()) call.args = Args::borrow(args.get_ref<const Value::array_t&>());
  call.kwargs = Kwargs::borrow(kwargs);
  return entry->runFunctionByName(method, call);
}

Value QVDB::runMeasurementFunction(const std::string& mId, const std::string& methodName, const Call& call) {
  MeasurementEntry* entry = nullptr;
  try {
    entry = getMeasurementById(mId);
    log_->debug("Running method {} by ({})", methodName, entry ? entry->repr() : "None");
  } catch (const std::exception& e) {
    log_->error("{}", e.what());
    return nullptr;
  }
  if (!entry) return nullptr;
  PossibleChange change(*this, onlyReads(methodName), "measurement", {entry->id()}, methodName, entry->id());
  return entry->runFunctionByName(methodName, call);
}

Value QVDB::runModuleFunctionByName(const Call& call) {
  const Forwarded f = takeLeading("runModuleFunction", {"methodName"}, call);
  return runModuleFunction(detail::fromValue<std::string>("runModuleFunction", "methodName", *f.leading[0]),
                           f.rest);
}

Value QVDB::runMeasurementFunctionByName(const Call& call) {
  const Forwarded f = takeLeading("runMeasurementFunction", {"mId", "methodName"}, call);
  return runMeasurementFunction(
      textOf(*f.leading[0]),
      detail::fromValue<std::string>("runMeasurementFunction", "methodName", *f.leading[1]), f.rest);
}

// ---- reset ----

Value QVDB::reset(const Value& document) {
  if (truthy(document)) return resetChecked(checkedDocument(document));
  NoteOnExit note("registry", {}, "reset");
  log_->warn("Reseting database");
  std::vector<std::string> activeSerials;
  for (const auto& entry : quolvarList()) activeSerials.push_back(entry->id());
  // Every instrument is given its chance to be released, so one that refuses does not keep
  // the others open; the first failure is reported afterwards.
  std::exception_ptr firstFailure;
  for (const auto& id : activeSerials) {
    try {
      deleteQuolvar(id);
    } catch (...) {
      if (!firstFailure) firstFailure = std::current_exception();
    }
  }
  if (firstFailure) std::rethrow_exception(firstFailure);
  return 0;
}

// ---- lists and lookups ----

QuolvarList& QVDB::getQuolvars() { return quolvarList(); }

MeasurementList& QVDB::getMeasurements() { return measurementList(); }

QuolvarAll& QVDB::getQuolvarById(const Value& serial) {
  const std::string wanted = textOf(serial);
  log_->debug("Looking for quolvar with serial '{}'", wanted);
  const auto& quolvars = quolvarList();
  // An exact id wins over one that merely contains the serial ("2345" is not "12345").
  auto found =
      std::find_if(quolvars.begin(), quolvars.end(), [&](const auto& e) { return e->id() == wanted; });
  if (found == quolvars.end()) {
    found = std::find_if(quolvars.begin(), quolvars.end(),
                         [&](const auto& e) { return e->id().find(wanted) != std::string::npos; });
  }
  if (found == quolvars.end()) {
    throw Error(fmt::format("Quolvar with serial number '{}' could not be found", wanted));
  }
  log_->debug("Quolvar found!");
  return **found;
}

bool QVDB::quolvarExists(const Value& serial) {
  const std::string wanted = textOf(serial);
  const auto& quolvars = quolvarList();
  return std::any_of(quolvars.begin(), quolvars.end(), [&](const auto& e) { return e->id() == wanted; });
}

Value QVDB::getQuolvarsDict() {
  Value out = Value::array();
  for (const auto& entry : quolvarList()) out.push_back(entry->getSettings());
  return out;
}

MeasurementEntry* QVDB::getMeasurementById(const Value& mId) {
  const std::string wanted = textOf(mId);
  log_->debug("Looking for measurement with id ({})", wanted);
  for (const auto& entry : measurementList()) {
    if (entry->id() == wanted) {
      log_->debug("Measurement with ID {} found.", wanted);
      return entry.get();
    }
  }
  return nullptr;
}

bool QVDB::measurementExists(const Value& mId) { return getMeasurementById(mId) != nullptr; }

std::vector<MeasurementEntry*> QVDB::getMeasurementsByQuolvarId(const Value& serial) {
  const std::string wanted = textOf(serial);
  std::vector<MeasurementEntry*> out;
  for (const auto& entry : measurementList()) {
    if (entry->getQuolvarsId() == wanted) out.push_back(entry.get());
  }
  return out;
}

// ---- versions and usage statistics (always the instrument library) ----

std::string QVDB::getBackEndVersion() { return lib::instrumentLibrary().getVersion(); }

std::vector<std::string> QVDB::getBackEndVersionList() {
  std::string version = getBackEndVersion();
  std::replace(version.begin(), version.end(), '-', '.');
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (parts.size() < 3) {
    const std::size_t dot = version.find('.', start);
    parts.push_back(version.substr(start, dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts;
}

Value QVDB::handleUsageStatistics(const Value& changeStatus) {
  lib::Library& library = lib::instrumentLibrary();
  if (truthy(changeStatus)) {
    const std::int64_t status = toInt(changeStatus);
    // Narrowing would turn 4294967297 into a valid status.
    if (status < INT_MIN || status > INT_MAX) {
      throw ValueError(fmt::format("Usage statistics status out of range: {}", status));
    }
    library.setUsageStatisticsStatus(static_cast<int>(status));
  }
  return static_cast<std::int64_t>(library.getUsageStatisticsStatus());
}

}  // namespace qv::db
