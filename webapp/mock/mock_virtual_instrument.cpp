#include "webapp/mock/mock_virtual_instrument.hpp"

#include <fmt/format.h>

#include <cmath>

namespace qv::mock {

const Api& MockQuolvarVirtual::classApi() {
  static const Api api = Api(BasicMockQuolvar<lib::VirtualInstrument>::classApi())
                             .def("getReplayQueue", &MockQuolvarVirtual::getReplayQueue);
  return api;
}

void MockQuolvarVirtual::setReplaySpeed(double speed) {
  if (!std::isfinite(speed) || speed < 0) throw ValueError(fmt::format("Invalid replay speed: {}", speed));
  replaySpeed_ = speed;
}

std::int64_t MockQuolvarVirtual::replay(const std::string& file, std::int64_t begin, std::int64_t duration,
                                        bool queue) {
  if (file.empty()) throw ValueError("A file to replay must be named");
  if (begin < 0) throw ValueError(fmt::format("Invalid replay begin: {}", begin));
  if (!queue) queue_.clear();
  queue_.push_back(file);
  return ++lastId_;
}

void MockQuolvarVirtual::reset() {
  stop();
  replaySpeed_ = 1.0;
}

bool MockQuolvarVirtual::waitForCompletion(std::int64_t id, std::int64_t timeout) {
  if (id < 0 || id > lastId_) throw ValueError(fmt::format("No replay with id {}", id));
  return true;
}

}  // namespace qv::mock
