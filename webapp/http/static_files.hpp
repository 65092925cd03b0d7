#pragma once
// Files of a folder answered over HTTP, with the one containment check every file route uses.
#include <sys/stat.h>

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "webapp/http/message.hpp"

namespace qv::http {

// Files served whole are read into memory: none larger than this.
inline constexpr std::size_t kMaxServedFileBytes = 256u << 20;

// The path below `root` that `relative` (already percent-decoded) names, with "..", links and
// separators resolved; nullopt when it would lie outside root, is absolute or holds a NUL.
// The path need not exist. The comparison is by path components, so "www2" is not inside "www".
std::optional<std::filesystem::path> resolveInside(const std::filesystem::path& root,
                                                   std::string_view relative);

// Content type from the file name's extension; application/octet-stream when unknown.
std::string contentTypeFor(const std::filesystem::path& file);

// The file's bytes with Content-Type, Last-Modified and ETag; 304 when the request's
// If-None-Match or If-Modified-Since says the client has it; 404 when it is not a regular file
// (a FIFO or a device is never opened in a way that could wait); FileError beyond the size cap.
Response fileResponse(const std::filesystem::path& file, const Request& request);

// `relative` below `root`: 403 when it leaves root, otherwise fileResponse.
Response serveFileBelow(const std::filesystem::path& root, std::string_view relative, const Request& request);

// A file's entity tag: its size and modification time, quoted.
std::string entityTag(const struct stat& info);
// True when the request's If-None-Match (first) or If-Modified-Since says the client holds
// this version.
bool clientHasIt(const Request& request, const std::string& etag, std::time_t modified);

// HTTP dates (IMF-fixdate).
std::string httpDate(std::time_t t);
std::optional<std::time_t> parseHttpDate(std::string_view text);

}  // namespace qv::http
