#pragma once
// The simulated replay instrument: a simulated instrument with the fixed profile the virtual
// entry expects (scheme ONE, channels −8 … 8), a replay speed and a replay queue. No time tags
// are read: a queued file counts as replayed at once, so waiting never blocks.
#include <cstdint>
#include <string>
#include <vector>

#include "webapp/mock/mock_instrument.hpp"

namespace qv::mock {

class MockQuolvarVirtual : public BasicMockQuolvar<lib::VirtualInstrument> {
 public:
  // No serial of its own: it carries its identity text, like an instrument opened without one.
  MockQuolvarVirtual() : BasicMockQuolvar("", virtualProfile()) {}

  static const Api& classApi();
  const Api& api() const override { return classApi(); }

  // ValueError for a negative or non-finite speed (0 replays as fast as possible).
  void setReplaySpeed(double speed) override;
  double getReplaySpeed() override { return replaySpeed_; }
  // ValueError for an empty file name or a negative begin.
  std::int64_t replay(const std::string& file, std::int64_t begin, std::int64_t duration,
                      bool queue) override;
  void stop() override { queue_.clear(); }
  void reset() override;
  // Ids the simulation never handed out are refused with ValueError.
  bool waitForCompletion(std::int64_t id, std::int64_t timeout) override;
  // The files of the current queue, oldest first.
  std::vector<std::string> getReplayQueue() const { return queue_; }

 private:
  double replaySpeed_ = 1.0;
  std::vector<std::string> queue_;
  std::int64_t lastId_ = 0;
};

}  // namespace qv::mock
