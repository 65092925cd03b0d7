#include "webapp/mock/mock_virtual_instrument.hpp"

#include <fmt/format.h>

#include <cmath>

namespace qv::mock {

MockQuolvarVirtual::MockQuolvarVirtual() : BasicMockQuolvar("", virtualProfile()) {
  // The records' dead times start at the clock period; the replay starts from the same values.
  for (int c : getChannelList()) replay_->setDeadtime(c, getDeadtime(c));
}

MockQuolvarVirtual::~MockQuolvarVirtual() { replay_->stop(); }

const Api& MockQuolvarVirtual::classApi() {
  using V = MockQuolvarVirtual;
  static const Api api = Api(BasicMockQuolvar<lib::VirtualInstrument>::classApi())
                             .def("getReplayQueue", &V::getReplayQueue)
                             .def("getReplayError", &V::getReplayError)
                             .def("getReplayTime", &V::getReplayTime);
  return api;
}

void MockQuolvarVirtual::setReplaySpeed(double speed) {
  if (!std::isfinite(speed)) throw ValueError(fmt::format("Invalid replay speed: {}", speed));
  replay_->setSpeed(speed);
}

std::int64_t MockQuolvarVirtual::replay(const std::string& file, std::int64_t begin, std::int64_t duration,
                                        bool queue) {
  if (file.empty()) throw ValueError("A file to replay must be named");
  return replay_->replay(file, begin, duration, queue);
}

void MockQuolvarVirtual::reset() {
  replay_->reset();
  replay_->setSpeed(1.0);
}

bool MockQuolvarVirtual::waitForCompletion(std::int64_t id, std::int64_t timeout) {
  return replay_->waitForCompletion(id, timeout);
}

std::int64_t MockQuolvarVirtual::getReplayTime() const {
  const auto held = replay_->lock();
  return replay_->now();
}

void MockQuolvarVirtual::setDeadtime(int c, std::int64_t ps) {
  BasicMockQuolvar::setDeadtime(c, ps);  // refuses a channel the instrument lacks
  replay_->setDeadtime(c, ps);
}

void MockQuolvarVirtual::setInputDelay(int c, std::int64_t ps) {
  BasicMockQuolvar::setInputDelay(c, ps);
  replay_->setDelay(c, ps);
}

}  // namespace qv::mock
