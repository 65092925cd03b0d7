#pragma once
// Form data of HTTP requests: multipart/form-data bodies and URL-encoded texts (query strings
// and form bodies).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::http {

struct FormPart {
  std::string name;                     // the field name
  std::optional<std::string> filename;  // as sent; only its presence matters
  std::string contentType;              // "" when the part names none
  std::string body;                     // the bytes, unchanged

  // A part that carries a file: it names a file name that is not empty (a browser sends an
  // empty one for a file field left blank).
  bool isFile() const { return filename && !filename->empty(); }
};

struct MultipartLimits {
  std::size_t maxParts = 100;
  std::size_t maxHeaderBytes = 8 * 1024;  // all header lines of one part
};

// The parts of a multipart/form-data body, in order. `contentType` is the request's header,
// which names the boundary. ValueError ("Invalid multipart/form-data: ...") for a missing or
// malformed boundary, a body without its closing delimiter, a part without a form-data
// disposition and name, header lines that are not strict UTF-8, or a body beyond the limits.
std::vector<FormPart> parseMultipart(std::string_view contentType, std::string_view body,
                                     const MultipartLimits& limits = {});

// True when the content type (parameters aside) is that media type, compared without case.
bool isMediaType(std::string_view contentType, std::string_view mediaType);

// name=value pairs separated by "&" (or ";"), "+" as a blank and %XX decoded; pairs without
// "=" and empty names are left out, as a form reader does.
std::vector<std::pair<std::string, std::string>> parseUrlEncoded(std::string_view text);

}  // namespace qv::http
