#pragma once
// The simulated replay instrument: a simulated instrument with the fixed profile the virtual
// entry expects (scheme ONE, channels −8 … 8) and a replay speed. Replay itself is not simulated.
#include "webapp/mock/mock_instrument.hpp"

namespace qv::mock {

class MockQuolvarVirtual : public BasicMockQuolvar<lib::VirtualInstrument> {
 public:
  // No serial of its own: it carries its identity text, like an instrument opened without one.
  MockQuolvarVirtual() : BasicMockQuolvar("", virtualProfile()) {}

  void setReplaySpeed(double speed) override { replaySpeed_ = speed; }
  double getReplaySpeed() override { return replaySpeed_; }

 private:
  double replaySpeed_ = 1.0;
};

}  // namespace qv::mock
