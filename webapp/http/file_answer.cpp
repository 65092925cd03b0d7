#include "webapp/http/file_answer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <memory>

#include "webapp/http/static_files.hpp"

namespace qv::http {

namespace {

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// If-Range holds the version the client's part came from: a range of another version is not
// joined to it.
bool sameVersion(const std::string* ifRange, const std::string& tag, std::time_t modified) {
  if (!ifRange) return true;
  if (ifRange->starts_with("\"")) return *ifRange == tag;
  const auto date = parseHttpDate(*ifRange);
  return date && *date == modified;
}

}  // namespace

std::optional<ByteRange> requestedRange(std::string_view header, std::uint64_t size) {
  header = trimmed(header);
  if (!header.starts_with("bytes=")) return std::nullopt;
  const std::string_view spec = trimmed(header.substr(6));
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos) return std::nullopt;
  const std::string_view from = trimmed(spec.substr(0, dash)), to = trimmed(spec.substr(dash + 1));
  if (from.empty()) {  // the last N bytes
    const auto last = number(to);
    if (!last) return std::nullopt;
    const std::uint64_t length = std::min(*last, size);
    return ByteRange{size - length, length};
  }
  const auto first = number(from);
  const auto end = to.empty() ? std::optional<std::uint64_t>(UINT64_MAX) : number(to);
  if (!first || !end || *end < *first) return std::nullopt;
  if (*first >= size) return ByteRange{size, 0};
  return ByteRange{*first, std::min(*end, size - 1) - *first + 1};
}

Response fileAnswer(const std::filesystem::path& file, const Request& request) {
  // Not blocking on open: a FIFO put in the file's place is refused, never waited on.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return statusPage(404);
  auto span = std::make_shared<FileSpan>(fd, 0, 0);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return statusPage(404);
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const std::string tag = entityTag(info);
  Response r;
  r.setHeader("Last-Modified", httpDate(info.st_mtim.tv_sec));
  r.setHeader("ETag", tag);
  r.setHeader("Accept-Ranges", "bytes");
  if (!request.header("range") && clientHasIt(request, tag, info.st_mtim.tv_sec)) {
    r.status = 304;
    return r;
  }
  span->length = size;
  const std::string* range = request.header("range");
  if (const auto part = range ? requestedRange(*range, size) : std::nullopt;
      part && sameVersion(request.header("if-range"), tag, info.st_mtim.tv_sec)) {
    if (part->length == 0) {
      Response refused = plainText(416, "The range lies past the end of the file\n");
      refused.setHeader("Content-Range", "bytes */" + std::to_string(size));
      return refused;
    }
    r.status = 206;
    r.setHeader("Content-Range", "bytes " + std::to_string(part->first) + "-" +
                                     std::to_string(part->first + part->length - 1) + "/" +
                                     std::to_string(size));
    span->offset = part->first;
    span->length = part->length;
  }
  r.file = std::move(span);
  return r;
}

}  // namespace qv::http
