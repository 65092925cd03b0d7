// The configuration document reader (JSON first, else YAML with the safe loader's rules) on any
// text: it answers plain data or refuses with ValueError, within its depth and size limits.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/errors.hpp"
#include "core/json_wire.hpp"
#include "core/yaml_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const qv::Value document = qv::parseYaml(text);
    (void)qv::toWire(document);
  } catch (const qv::ValueError&) {
  }
  return 0;
}
