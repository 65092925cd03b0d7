#include "webapp/db/recording.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/errors.hpp"
#include "core/json_wire.hpp"
#include "core/log.hpp"
#include "core/pyhelpers.hpp"
#include "library/loader.hpp"
#include "webapp/db/measurement_classes.hpp"
#include "webapp/db/measurement_entry.hpp"
#include "webapp/db/quolvar_all.hpp"
#include "webapp/db/recording_snapshot.hpp"
#include "webapp/recording/data_folder.hpp"
#include "webapp/recording/file_writer.hpp"

namespace qv::db {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

RecordingServices& recordingServices() {
  // Never destroyed: entries left in the registry's lists at exit end their recordings after
  // every other static is gone.
  static auto* services = new RecordingServices;
  return *services;
}

void closeAllRecordings() {
  const auto live = recordingServices().live;  // stopping does not change the list, but be safe
  for (Recording* recording : live) recording->stop();
  // Stopped recordings hold no writer: dropping the last reference ends its thread once every
  // file is closed.
  recordingServices().writer.reset();
}

struct Recording::Progress {
  Recording* owner;
  bool active = true;
  bool paused = false;
  std::int64_t frames = 0;
  std::int64_t skipped = 0;
  int pending = 0;
  std::uint64_t bytes = 0;
  Value lastError = nullptr;
  std::string endReason;  // empty while active
};

struct Recording::FileSlot {
  rec::NewFile created;  // held until the file is closed: it names the file and locks it
  rec::FreeSpaceFloor floor;
  std::unique_ptr<rec::RecordingFile> file;
  std::int64_t written = 0;
  std::string error;  // the first failure; no write is tried after it

  void failed(const std::string& why) {
    if (!error.empty()) return;
    error = why;
    if (written > 0) return;
    // A file without a frame is of no use to anyone: it goes.
    file.reset();
    created.removeName();
    error += " (no frame was written; the file was removed)";
  }

  // Notes a changed description before the next frame, which it holds from.
  void note(const Value& snapshot) {
    if (!error.empty() || !file) return;
    try {
      file->addSnapshot(snapshot, written);
    } catch (const std::exception& e) {
      failed(e.what());
    }
  }

  // Appends the frame unless an earlier one failed; false when it was not written.
  bool write(const rec::Frame& frame) {
    if (!error.empty() || !file) return false;
    if (const auto full = rec::belowFreeSpaceFloor(created.path().parent_path(), floor)) {
      failed("Recording stopped: " + *full);
      return false;
    }
    try {
      file->append(frame);
      ++written;
      return true;
    } catch (const std::exception& e) {
      failed(e.what());
      return false;
    }
  }
};

namespace {

Logger log() { return logger("MeasurementEntry"); }

std::string textOrEmpty(const std::function<Value()>& read) {
  try {
    const Value v = read();
    return v.is_string() ? v.get<std::string>() : toWire(v);
  } catch (const std::exception&) {
    return "";
  }
}

rec::Metadata describe(MeasurementEntry& entry, const std::string& started, double interval, Value snapshot) {
  rec::Metadata md;
  md.interval = interval;
  const ValueUnits units = valueUnits(snapshot);
  md.dataUnit = units.data;
  md.indexUnit = units.index;
  md.rowLabels = rowLabels(snapshot);
  md.snapshot = std::move(snapshot);
  auto& a = md.attributes;
  a.emplace_back("class", entry.getPyClassName());
  a.emplace_back("name", textOf(entry.getName()));
  a.emplace_back("serial", entry.getQuolvarsId());
  a.emplace_back("model",
                 textOrEmpty([&] { return entry.getQuolvar().runFunctionByName("getModel", Call{}); }));
  a.emplace_back("started", started);
  a.emplace_back("interval", floatText(interval));
  a.emplace_back("library_version", textOrEmpty([] { return Value(lib::instrumentLibrary().getVersion()); }));
  a.emplace_back("server_version", QV_SERVER_VERSION);
  a.emplace_back("init_settings", toWire(entry.getInitSettings()));
  a.emplace_back("extra_settings", toWire(entry.getExtraSettings()));
  a.emplace_back("read_settings", toWire(entry.getReadSettings()));
  a.emplace_back("json_settings", toWire(entry.getJsonSettings()));
  if (entry.getMeasurementObject().api().has("getIndex")) {
    try {
      md.index = rec::frameFromValue(entry.runFunctionByName("getIndex", Call{}));
    } catch (const std::exception& e) {
      log()->warn("Recording {} without its index: {}", entry.repr(), e.what());
    }
  }
  return md;
}

}  // namespace

Recording::Recording(MeasurementEntry& entry, double interval, rec::Format format, const std::string& name,
                     RecordingLimits limits)
    : entry_(entry),
      interval_(interval),
      limits_(limits),
      format_(format),
      loop_(recordingServices().loop ? *recordingServices().loop
                                     : throw RuntimeError("Recording needs a running server")) {
  if (!(interval >= kMinInterval))
    throw ValueError("The recording interval must be at least 0.1 seconds, not " + floatText(interval));
  // The timer's due times are whole clock ticks: an interval beyond any use must not overflow them.
  if (interval > kMaxInterval)
    throw ValueError("The recording interval must be at most 86400 seconds (a day), not " +
                     floatText(interval));
  if (limits.duration && !(*limits.duration > 0))
    throw ValueError("The recording duration must be more than 0 seconds, not " +
                     floatText(*limits.duration));
  if (limits.frames && *limits.frames < 1)
    throw ValueError("The recording's number of frames must be at least 1, not " +
                     std::to_string(*limits.frames));
  if (measurementTraits(entry.getPyClassName()).readOut == ReadOut::StepTraces)
    throw ValueError("Only data of a fixed shape can be recorded: the step traces of " +
                     entry.getPyClassName() + " change their length with every read");
  RecordingServices& services = recordingServices();
  const auto wall = std::chrono::system_clock::now();
  origin_ = Clock::now();
  rec::Frame first = rec::frameFromValue(entry.getData());
  started_ = rec::isoTime(wall);
  startUtc_ = rec::utcTime(wall);
  snapshot_ = recordingSnapshot(entry, startUtc_);
  rec::Metadata metadata = describe(entry, started_, interval, snapshot_);
  const std::string stem = strip(name).empty() ? textOf(entry.getName()) : name;
  rec::NewFile created = rec::reserveRecordingFile(
      services.dataFolder, stem.empty() ? entry.getPyClassName() : stem, rec::extensionOf(format), wall);
  if (const auto full = rec::belowFreeSpaceFloor(created.path().parent_path(), services.minFreeSpace)) {
    created.removeName();
    throw Error("Not recording: " + *full);
  }
  path_ = created.path();
  file_ = path_.lexically_relative(services.dataFolder).generic_string();
  if (!services.writer) services.writer = std::make_shared<rec::FileWriter>();
  writer_ = services.writer;
  progress_ = std::make_shared<Progress>();
  progress_->owner = this;
  services.live.push_back(this);
  slot_ = std::make_shared<FileSlot>();
  slot_->created = std::move(created);
  slot_->floor = services.minFreeSpace;
  writer_->submit([slot = slot_, format, metadata = std::move(metadata), first] {
    try {
      slot->file = rec::openRecordingFile(format, slot->created.duplicate(), metadata, first);
    } catch (const std::exception& e) {
      slot->failed(e.what());
    }
  });
  hand(std::move(first));
  log()->info("Recording {} to {}", entry.repr(), path_.string());
  schedule();
  if (limits_.frames && handed_ >= *limits_.frames) stop("frames");
}

Recording::~Recording() {
  stop();
  auto& live = recordingServices().live;
  live.erase(std::remove(live.begin(), live.end(), this), live.end());
}

bool Recording::active() const { return progress_->active; }

void Recording::schedule() {
  const auto period = std::chrono::duration<double>(interval_);
  const auto now = Clock::now();
  ++ticks_;
  // A loop held longer than an interval skips the reads it missed instead of catching up.
  const double elapsed = std::chrono::duration<double>(now - origin_).count();
  if (elapsed > ticks_ * interval_) ticks_ = static_cast<std::int64_t>(elapsed / interval_) + 1;
  auto due = origin_ + std::chrono::duration_cast<Clock::duration>(period * static_cast<double>(ticks_));
  if (limits_.duration)  // the end is a tick of its own, not the next read after it
    due = std::min(due, origin_ + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(*limits_.duration)));
  const auto delay = std::chrono::ceil<std::chrono::milliseconds>(due - now);
  loop_.after(std::max(delay, std::chrono::milliseconds(0)), [weak = std::weak_ptr<Progress>(progress_)] {
    if (auto progress = weak.lock(); progress && progress->active) progress->owner->tick();
  });
}

void Recording::tick() {
  if (limits_.duration && std::chrono::duration<double>(Clock::now() - origin_).count() >= *limits_.duration)
    return stop("duration");
  schedule();
  try {
    progress_->paused = !truthy(entry_.getIsRunning());
    if (progress_->paused) return;
    if (progress_->pending >= kMaxPendingFrames) {
      ++progress_->skipped;
      return;
    }
    rec::Frame frame = rec::frameFromValue(entry_.getData());
    frame.time = std::chrono::duration<double>(Clock::now() - origin_).count();
    noteChanges();
    hand(std::move(frame));
    if (limits_.frames && handed_ >= *limits_.frames) stop("frames");
  } catch (const std::exception& e) {
    fail(std::string("Reading the data failed: ") + e.what());
  }
}

void Recording::noteChanges() {
  Value now = recordingSnapshot(entry_, startUtc_);
  if (now == snapshot_) return;
  snapshot_ = now;
  writer_->submit([slot = slot_, snapshot = std::move(now)] { slot->note(snapshot); });
}

void Recording::hand(rec::Frame frame) {
  ++handed_;
  ++progress_->pending;
  writer_->submit(
      [slot = slot_, frame = std::move(frame), weak = std::weak_ptr<Progress>(progress_), loop = &loop_] {
        const bool written = slot->write(frame);
        const std::uint64_t bytes = written ? slot->file->bytes() : 0;
        loop->post([weak, written, error = slot->error, bytes] {
          auto progress = weak.lock();
          if (!progress) return;
          --progress->pending;
          if (!error.empty()) return progress->owner->fail(error);
          if (written) {
            ++progress->frames;
            progress->bytes = bytes;
          }
        });
      });
}

void Recording::fail(const std::string& error) {
  if (!progress_->active) return;
  progress_->lastError = error;
  log()->error("Recording {} stopped: {}", entry_.repr(), error);
  stop("error");
}

void Recording::stop(const char* reason) {
  if (!progress_ || !progress_->active) return;
  progress_->active = false;
  progress_->endReason = reason;
  writer_->submit([slot = slot_, weak = std::weak_ptr<Progress>(progress_), loop = &loop_] {
    if (!slot->file) {
      if (slot->written == 0) slot->created.removeName();
      slot->created = {};
      return;
    }
    try {
      slot->file->close();
    } catch (const std::exception& e) {
      loop->post([weak, error = std::string(e.what())] {
        if (auto progress = weak.lock(); progress && progress->lastError.is_null())
          progress->lastError = error;
      });
    }
    slot->file.reset();
    slot->created = {};  // the lock goes with the last descriptor
  });
  writer_.reset();  // the last recording's end lets the server end the writer thread
}

Value Recording::status() const {
  Value out = Value::object();
  out["active"] = progress_->active;
  out["file"] = file_;
  out["frames"] = progress_->frames;
  out["bytes"] = progress_->bytes;
  out["started"] = started_;
  out["interval"] = interval_;
  out["lastError"] = progress_->lastError;
  out["format"] = rec::formatText(format_);
  out["paused"] = progress_->active && progress_->paused;
  out["skipped"] = progress_->skipped;
  out["duration"] = limits_.duration ? Value(*limits_.duration) : Value();
  out["maxFrames"] = limits_.frames ? Value(*limits_.frames) : Value();
  out["endReason"] = progress_->endReason.empty() ? Value() : Value(progress_->endReason);
  return out;
}

}  // namespace qv::db
