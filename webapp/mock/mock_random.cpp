#include "webapp/mock/mock_random.hpp"

namespace qv::mock {

std::mt19937_64& randomEngine() {
  static std::mt19937_64 engine{std::random_device{}()};
  return engine;
}

}  // namespace qv::mock
