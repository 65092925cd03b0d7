// The measurement entry's recording operations; the recording itself is recording.cpp.
#include <nlohmann/json.hpp>

#include "core/duration_text.hpp"
#include "core/errors.hpp"
#include "webapp/db/measurement_entry.hpp"
#include "webapp/db/recording.hpp"

namespace qv::db {

Value MeasurementEntry::startRecording(const Value& interval, const std::string& format,
                                       const std::optional<std::string>& name, const Value& duration,
                                       const std::optional<std::int64_t>& frames) {
  if (isRecording())
    throw RuntimeError("Measurement " + repr() + " is already recording to " +
                       recording_->status()["file"].get<std::string>());
  const rec::Format chosen = rec::formatFromText(format);
  // The last recording's status stays readable until a new one has started.
  RecordingLimits limits;
  if (!duration.is_null()) limits.duration = durationSeconds(duration, "recording duration");
  limits.frames = frames;
  auto recording = std::make_unique<Recording>(*this, durationSeconds(interval, "recording interval"), chosen,
                                               name.value_or(""), limits);
  recording_ = std::move(recording);
  return recording_->status();
}

Value MeasurementEntry::stopRecording() {
  if (recording_) recording_->stop();
  return getRecordingStatus();
}

Value MeasurementEntry::getRecordingStatus() const {
  if (recording_) return recording_->status();
  return Value{{"active", false},      {"file", nullptr},     {"frames", 0},          {"bytes", 0},
               {"started", nullptr},   {"interval", nullptr}, {"lastError", nullptr}, {"duration", nullptr},
               {"maxFrames", nullptr}, {"endReason", nullptr}};
}

bool MeasurementEntry::isRecording() const { return recording_ && recording_->active(); }

}  // namespace qv::db
