#pragma once
// A file as an answer that is read while it is sent: any size in constant memory, one byte range
// of it when asked (a download resumed with Range), Last-Modified and ETag for the client's copy.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "webapp/http/message.hpp"

namespace qv::http {

struct ByteRange {
  std::uint64_t first = 0, length = 0;
};

// The one range a Range header asks of a file of `size` bytes: nullopt for the whole file (no
// header, a unit other than bytes, several ranges, text that is not a range); a range of length
// 0 when it lies wholly past the end (416).
std::optional<ByteRange> requestedRange(std::string_view header, std::uint64_t size);

// The file's bytes up to its present size (a growing file: what is written) as a FileSpan with
// Last-Modified, ETag and Accept-Ranges; 206 with Content-Range for a Range the file satisfies
// (unless If-Range names another version), 416 for one it does not, 304 when the client has it.
// 404 when it is not a regular file or cannot be opened.
Response fileAnswer(const std::filesystem::path& file, const Request& request);

}  // namespace qv::http
