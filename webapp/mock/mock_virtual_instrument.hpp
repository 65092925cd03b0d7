#pragma once
// The simulated replay instrument: a simulated instrument with the fixed profile the virtual
// entry expects (scheme ONE, channels −8 … 8) that replays Photon-HDF5 files through the
// measurements made on it (TagReplay, on a thread of its own). Detector d of a file plays on
// channel d + 1; input delays and dead times set on the channels act on the replayed tags.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "webapp/mock/mock_instrument.hpp"
#include "webapp/mock/tag_replay.hpp"

namespace qv::mock {

class MockQuolvarVirtual : public BasicMockQuolvar<lib::VirtualInstrument> {
 public:
  // No serial of its own: it carries its identity text, like an instrument opened without one.
  MockQuolvarVirtual();
  ~MockQuolvarVirtual() override;

  static const Api& classApi();
  const Api& api() const override { return classApi(); }

  // ValueError for a non-finite speed; 1 is real time, 0 or less as fast as possible.
  void setReplaySpeed(double speed) override;
  double getReplaySpeed() override { return replay_->speed(); }
  // ValueError for an empty file name, a negative begin, or a file refused (with the reason).
  std::int64_t replay(const std::string& file, std::int64_t begin, std::int64_t duration,
                      bool queue) override;
  void stop() override { replay_->stop(); }
  // Stops, starts the virtual time over (measurements cleared) and plays at speed 1 again.
  void reset() override;
  // ValueError for ids never handed out.
  bool waitForCompletion(std::int64_t id, std::int64_t timeout) override;
  // The files of the current queue, the one playing first.
  std::vector<std::string> getReplayQueue() const { return replay_->queued(); }
  // Why the last replay ended early, or empty.
  std::string getReplayError() const { return replay_->lastError(); }
  // The replay's virtual time in picoseconds.
  std::int64_t getReplayTime() const;

  // A replay loses no tags to an overflowing buffer.
  std::int64_t getOverflows() override { return 0; }
  void setDeadtime(int c, std::int64_t ps) override;
  void setInputDelay(int c, std::int64_t ps) override;

  // Shared with the measurements made on it, which may outlive the instrument.
  const std::shared_ptr<TagReplay>& tagReplay() const { return replay_; }

 private:
  std::shared_ptr<TagReplay> replay_ = std::make_shared<TagReplay>();
};

}  // namespace qv::mock
