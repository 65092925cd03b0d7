// The multipart/form-data reader on any body: the first line of the input is the request's
// Content-Type, the rest its body.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/errors.hpp"
#include "webapp/http/multipart.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t line = input.find('\n');
  const std::string_view contentType = input.substr(0, line);
  const std::string_view body = line == std::string_view::npos ? std::string_view() : input.substr(line + 1);
  try {
    for (const auto& part : qv::http::parseMultipart(contentType, body)) (void)part.isFile();
  } catch (const qv::ValueError&) {
  }
  (void)qv::http::parseUrlEncoded(body);
  return 0;
}
