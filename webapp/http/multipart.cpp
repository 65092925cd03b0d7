#include "webapp/http/multipart.hpp"

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>

#include "core/errors.hpp"
#include "core/utf8.hpp"
#include "webapp/http/router.hpp"

namespace qv::http {
namespace {

[[noreturn]] void invalid(const std::string& why) { throw ValueError("Invalid multipart/form-data: " + why); }

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The parameters after the first ";" of a header value: name (lower case) and value, quoted
// values unquoted with their backslash escapes undone. A ";" inside quotes belongs to the value.
std::vector<std::pair<std::string, std::string>> headerParameters(std::string_view value) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t i = value.find(';');
  while (i != std::string_view::npos && i < value.size()) {
    ++i;
    const std::size_t eq = value.find('=', i);
    const std::size_t semi = value.find(';', i);
    if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
      i = semi;
      continue;
    }
    std::string name = lower(trim(value.substr(i, eq - i)));
    std::size_t j = eq + 1;
    while (j < value.size() && (value[j] == ' ' || value[j] == '\t')) ++j;
    std::string text;
    if (j < value.size() && value[j] == '"') {
      for (++j; j < value.size() && value[j] != '"'; ++j) {
        if (value[j] == '\\' && j + 1 < value.size()) ++j;
        text.push_back(value[j]);
      }
      if (j >= value.size()) invalid("an unterminated quoted parameter");
      i = value.find(';', j);
    } else {
      const std::size_t end = value.find(';', j);
      text = std::string(trim(value.substr(j, end == std::string_view::npos ? end : end - j)));
      i = end;
    }
    out.emplace_back(std::move(name), std::move(text));
  }
  return out;
}

const std::string* parameter(const std::vector<std::pair<std::string, std::string>>& params,
                             std::string_view name) {
  for (const auto& [n, v] : params) {
    if (n == name) return &v;
  }
  return nullptr;
}

std::string boundaryOf(std::string_view contentType) {
  if (!isMediaType(contentType, "multipart/form-data"))
    invalid("the content type is not multipart/form-data");
  const auto params = headerParameters(contentType);
  const std::string* boundary = parameter(params, "boundary");
  if (!boundary || boundary->empty() || boundary->size() > 70) invalid("no usable boundary");
  if (boundary->find_first_of("\r\n") != std::string::npos) invalid("no usable boundary");
  return *boundary;
}

// One part's header block (lines without their CRLF) into the part.
void readHeaders(std::string_view block, FormPart& part) {
  if (!validUtf8(block)) invalid("part headers that are not UTF-8");
  bool disposition = false;
  while (!block.empty()) {
    const std::size_t end = block.find("\r\n");
    const std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 2);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) invalid("a part header line without a colon");
    const std::string name = lower(trim(line.substr(0, colon)));
    const std::string_view value = trim(line.substr(colon + 1));
    if (name == "content-type") {
      part.contentType = std::string(value);
    } else if (name == "content-disposition") {
      if (lower(trim(value.substr(0, value.find(';')))) != "form-data")
        invalid("a part that is not form-data");
      const auto params = headerParameters(value);
      const std::string* field = parameter(params, "name");
      if (!field) invalid("a part without a name");
      part.name = *field;
      if (const std::string* file = parameter(params, "filename")) part.filename = *file;
      disposition = true;
    }
  }
  if (!disposition) invalid("a part without Content-Disposition");
}

}  // namespace

bool isMediaType(std::string_view contentType, std::string_view mediaType) {
  return lower(trim(contentType.substr(0, contentType.find(';')))) == mediaType;
}

std::vector<FormPart> parseMultipart(std::string_view contentType, std::string_view body,
                                     const MultipartLimits& limits) {
  const std::string delimiter = "\r\n--" + boundaryOf(contentType);
  const std::boyer_moore_horspool_searcher search(delimiter.begin(), delimiter.end());
  // The first delimiter may open the body without the line end that precedes the others.
  const std::string_view first = std::string_view(delimiter).substr(2);
  std::size_t at;
  if (body.starts_with(first)) {
    at = first.size();
  } else {
    const auto found = std::search(body.begin(), body.end(), search);
    if (found == body.end()) invalid("no boundary in the body");
    at = static_cast<std::size_t>(found - body.begin()) + delimiter.size();
  }
  std::vector<FormPart> parts;
  while (true) {
    // After a delimiter: "--" closes the body; otherwise blanks, then the line end.
    if (body.substr(at, 2) == "--") return parts;
    while (at < body.size() && (body[at] == ' ' || body[at] == '\t')) ++at;
    if (body.substr(at, 2) != "\r\n") invalid("a boundary line that does not end");
    at += 2;
    const auto next = std::search(body.begin() + static_cast<std::ptrdiff_t>(at), body.end(), search);
    if (next == body.end()) invalid("no final boundary");
    const std::size_t end = static_cast<std::size_t>(next - body.begin());
    if (parts.size() == limits.maxParts) invalid("more than " + std::to_string(limits.maxParts) + " parts");
    const std::string_view content = body.substr(at, end - at);
    // Headers end at the first empty line; a part may have none at all.
    const std::size_t blank = content.starts_with("\r\n") ? 0 : content.find("\r\n\r\n");
    if (blank == std::string_view::npos) invalid("a part whose headers do not end");
    if (blank > limits.maxHeaderBytes) invalid("part headers larger than the limit");
    FormPart part;
    readHeaders(content.substr(0, blank), part);
    part.body = std::string(content.substr(blank + (blank == 0 ? 2 : 4)));
    parts.push_back(std::move(part));
    at = end + delimiter.size();
  }
}

std::vector<std::pair<std::string, std::string>> parseUrlEncoded(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  const auto decode = [](std::string_view raw) {
    std::string plus(raw);
    std::replace(plus.begin(), plus.end(), '+', ' ');
    return percentDecode(plus);
  };
  while (!text.empty()) {
    const std::size_t end = text.find_first_of("&;");
    const std::string_view pair = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    out.emplace_back(decode(pair.substr(0, eq)), decode(pair.substr(eq + 1)));
  }
  return out;
}

}  // namespace qv::http
