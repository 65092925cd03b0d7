// The settings-file reader on any text; what it reads, it writes as text that reads back to the
// same sections, keys and values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "webapp/ini_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  qv::web::IniFile file;
  try {
    file.read(text, "fuzz");
  } catch (const qv::web::IniError&) {
    return 0;
  }
  qv::web::IniFile again;
  again.read(file.write(), "written");  // what was read is written so that it reads the same
  if (again.sections() != file.sections()) std::abort();
  return 0;
}
