#include "core/run_id.hpp"

#include <fmt/format.h>

#include <random>

namespace qv {

const std::string& serverRunId() {
  static const std::string id = [] {
    std::random_device random;
    std::string text;
    for (int i = 0; i < 2; ++i) text += fmt::format("{:08x}", random());
    return text;
  }();
  return id;
}

}  // namespace qv
