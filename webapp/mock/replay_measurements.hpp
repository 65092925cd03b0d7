#pragma once
// The measurement classes on the simulated replay instrument: the same names and parameters as
// the other simulated classes, their data computed exactly from the replayed tags (tag
// measurements) instead of drawn at random. Every call takes the replay's lock for its span.
#include <memory>
#include <string_view>

#include "library/quolvar.hpp"
#include "webapp/mock/tag_measurements.hpp"
#include "webapp/mock/tag_replay.hpp"

namespace qv::mock {

class ReplayMeasurement : public lib::Measurement {
 public:
  ReplayMeasurement(std::shared_ptr<TagReplay> replay, TagMeasurement& tags, std::string className);
  ~ReplayMeasurement() override;
  static const Api& classApi();
  const Api& api() const override { return classApi(); }
  std::string className() const override { return className_; }

  void start() override;
  void stop() override;
  void clear() override;
  // duration in picoseconds of virtual time; clear first when asked.
  void startFor(std::int64_t durationPs, bool clear) override;
  bool isRunning() override;
  Value getData() override;
  std::int64_t getCaptureDuration();
  // Seconds of virtual time captured.
  double getDuration() { return static_cast<double>(getCaptureDuration()) * 1e-12; }
  Value getIndex();

 protected:
  virtual Value data() = 0;  // called under the lock
  virtual Value index() { return nullptr; }
  std::unique_lock<std::mutex> lock() const { return replay_->lock(); }

 private:
  std::shared_ptr<TagReplay> replay_;
  TagMeasurement& tags_;
  std::string className_;
};

// The simulated class `cls` on a replay, from its constructor arguments after the instrument as
// the class's parameter table binds them (one per parameter, in order).
std::unique_ptr<lib::Measurement> makeReplayMeasurement(std::string_view cls,
                                                        std::shared_ptr<TagReplay> replay,
                                                        const std::vector<Value>& args);

}  // namespace qv::mock
