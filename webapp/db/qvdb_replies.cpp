// Reply texts kept between requests: the settings of an instrument or a measurement and the scan
// are built from dozens of by-name reads but change only when a request changes something, or
// with the few values the library moves on its own, which are compared on every request.
#include <algorithm>
#include <array>
#include <cctype>

#include "webapp/db/change_log.hpp"
#include "webapp/db/measurement_entry.hpp"
#include "webapp/db/quolvar_all.hpp"
#include "webapp/db/qvdb.hpp"

namespace qv::db {
namespace {

// Every live value of the instrument's measurements, in order, with their ids.
Value instrumentLiveValues(QVDB& db, const QuolvarAll& entry) {
  Value live = Value::array();
  for (MeasurementEntry* measurement : db.getMeasurementsByQuolvarId(entry.id()))
    live.push_back(Value::array({measurement->id(), measurement->liveValues()}));
  return live;
}

// Who records, and which instruments the library finds: what a scan shows beyond the registry.
Value scanLiveValues(QVDB& db, lib::Library& library) {
  Value recording = Value::array();
  for (const auto& measurement : db.getMeasurements()) recording.push_back(measurement->isRecording());
  Value found = Value::array();
  for (const std::string& serial : library.scanQuolvar()) found.push_back(serial);
  return Value::array({std::move(found), std::move(recording)});
}

// The kept text while the generation and the live values stand, else the result `build` makes.
// Live values that cannot be read leave the answer, or the failure, to `build` alone.
template <class ReadLive, class Build>
KeptRead keptOrBuilt(const ReplyCache& replies, std::string key, ReadLive&& readLive, Build&& build) {
  KeptRead read;
  try {
    read.live = readLive();
    read.keepable = true;
  } catch (const std::exception&) {
  }
  read.generation = QVDB::generation();
  if (read.keepable && (read.kept = replies.find(key, read.generation, read.live))) return read;
  read.key = std::move(key);
  read.result = build();
  return read;
}

}  // namespace

std::uint64_t QVDB::generation() { return changeLog().revision(); }

void QVDB::noteChange(std::string what, std::vector<std::string> ids, std::string action) {
  changeLog().note(std::move(what), std::move(ids), std::move(action));
}

bool QVDB::onlyReads(std::string_view method) {
  static constexpr std::array<std::string_view, 6> kReads = {
      "getData", "getIndex", "getSettings", "isRunning", "getRecordingStatus", "scanQuolvar"};
  // Getters by their names ("getName", "isRecording"): a page or a script reading what it shows
  // must not count as another client's change.
  const auto getter = [&](std::string_view prefix) {
    return method.size() > prefix.size() && method.starts_with(prefix) &&
           std::isupper(static_cast<unsigned char>(method[prefix.size()]));
  };
  return getter("get") || getter("is") || std::find(kReads.begin(), kReads.end(), method) != kReads.end();
}

KeptRead QVDB::instrumentSettingsRead(const std::string& serial) {
  return keptOrBuilt(
      replies_, "instrument " + serial, [&] { return instrumentLiveValues(*this, getQuolvarById(serial)); },
      [&] { return runQuolvarFunction(serial, "getSettings", Value::array(), Value::object()); });
}

KeptRead QVDB::measurementSettingsRead(const std::string& mId) {
  return keptOrBuilt(
      replies_, "measurement " + mId,
      [&] {
        MeasurementEntry* entry = getMeasurementById(mId);
        if (!entry) throw Error("no measurement " + mId);  // the dispatcher's own answer follows
        return entry->liveValues();
      },
      [&] { return runMeasurementFunction(mId, "getSettings", Call{}); });
}

KeptRead QVDB::scanRead() {
  return keptOrBuilt(
      replies_, "scan", [&] { return scanLiveValues(*this, importQuolvar()); },
      [&] { return runModuleFunction("scanQuolvar", Call{}); });
}

SharedText QVDB::keepReply(KeptRead&& read, std::string text) {
  // A reply of megabytes is rare and cheap to build again; kept, it would hold that memory.
  constexpr std::size_t kLargestKept = std::size_t{1} << 20;
  if (!read.keepable || text.size() > kLargestKept)
    return std::make_shared<const std::string>(std::move(text));
  return replies_.keep(read.key, read.generation, std::move(read.live), std::move(text));
}

}  // namespace qv::db
