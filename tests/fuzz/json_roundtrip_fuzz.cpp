// The JSON reader on any text, and the writer's text read back: what was read once must read
// back to the same text (NaN and the infinities included).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/errors.hpp"
#include "core/json_wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  qv::Value value;
  try {
    value = qv::parseJson(text);
  } catch (const qv::ValueError&) {
    return 0;  // refused with its reason: the only way the reader may fail
  }
  const std::string written = qv::toWire(value);
  const std::string again = qv::toWire(qv::parseJson(written));
  if (again != written) std::abort();
  return 0;
}
