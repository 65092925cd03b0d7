#include "webapp/http/static_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <unordered_map>

#include "core/file_read.hpp"

namespace qv::http {

namespace fs = std::filesystem;

std::optional<fs::path> resolveInside(const fs::path& root, std::string_view relative) {
  if (relative.find('\0') != std::string_view::npos) return std::nullopt;
  const fs::path rel(relative);
  if (rel.has_root_name() || rel.has_root_directory()) return std::nullopt;
  std::error_code ec;
  const fs::path base = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  const fs::path candidate = fs::weakly_canonical(base / rel, ec);
  if (ec) return std::nullopt;
  auto [inBase, inCandidate] = std::mismatch(base.begin(), base.end(), candidate.begin(), candidate.end());
  if (inBase != base.end()) return std::nullopt;
  return candidate;
}

std::string contentTypeFor(const fs::path& file) {
  static const std::unordered_map<std::string, std::string> types = {
      {".html", "text/html"},        {".htm", "text/html"},        {".js", "text/javascript"},
      {".mjs", "text/javascript"},   {".css", "text/css"},         {".json", "application/json"},
      {".map", "application/json"},  {".txt", "text/plain"},       {".csv", "text/csv"},
      {".xml", "application/xml"},   {".svg", "image/svg+xml"},    {".png", "image/png"},
      {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},      {".gif", "image/gif"},
      {".webp", "image/webp"},       {".ico", "image/x-icon"},     {".woff", "font/woff"},
      {".woff2", "font/woff2"},      {".ttf", "font/ttf"},         {".otf", "font/otf"},
      {".wasm", "application/wasm"}, {".pdf", "application/pdf"},  {".zip", "application/zip"},
      {".yaml", "application/yaml"}, {".yml", "application/yaml"}, {".conf", "text/plain"},
  };
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}

std::string httpDate(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[40];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

std::optional<std::time_t> parseHttpDate(std::string_view text) {
  std::tm tm{};
  const std::string s(text);
  const char* end = strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (end == nullptr || *end != '\0') return std::nullopt;
  return timegm(&tm);
}

namespace {

bool etagMatches(std::string_view ifNoneMatch, const std::string& etag) {
  auto strip = [](std::string_view tag) {
    while (!tag.empty() && std::isspace(static_cast<unsigned char>(tag.front()))) tag.remove_prefix(1);
    while (!tag.empty() && std::isspace(static_cast<unsigned char>(tag.back()))) tag.remove_suffix(1);
    if (tag.starts_with("W/")) tag.remove_prefix(2);
    return tag;
  };
  std::size_t start = 0;
  while (start <= ifNoneMatch.size()) {
    auto comma = ifNoneMatch.find(',', start);
    auto tag = strip(
        ifNoneMatch.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (tag == "*" || tag == etag) return true;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return false;
}

}  // namespace

std::string entityTag(const struct stat& info) {
  char tag[64];
  std::snprintf(tag, sizeof tag, "\"%llx-%llx%09lx\"", static_cast<unsigned long long>(info.st_size),
                static_cast<unsigned long long>(info.st_mtim.tv_sec),
                static_cast<long>(info.st_mtim.tv_nsec));
  return tag;
}

bool clientHasIt(const Request& request, const std::string& etag, std::time_t modified) {
  if (const auto* tags = request.header("if-none-match")) return etagMatches(*tags, etag);
  if (const auto* since = request.header("if-modified-since")) {
    auto when = parseHttpDate(*since);
    return when && modified <= *when;
  }
  return false;
}

Response fileResponse(const fs::path& file, const Request& request) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return statusPage(404);
  const std::string tag = entityTag(info);
  Response r;
  r.setHeader("Last-Modified", httpDate(info.st_mtim.tv_sec));
  r.setHeader("ETag", tag);
  if (clientHasIt(request, tag, info.st_mtim.tv_sec)) {
    r.status = 304;
    return r;
  }
  try {
    r.body = readRegularFile(file, kMaxServedFileBytes, file.filename().string());
  } catch (const FileError& e) {
    if (e.why() == FileRefusal::TooLarge) throw;
    return statusPage(404);  // gone, or no longer a regular file, since it was looked at
  }
  r.setHeader("Content-Type", contentTypeFor(file));
  return r;
}

Response serveFileBelow(const fs::path& root, std::string_view relative, const Request& request) {
  auto file = resolveInside(root, relative);
  if (!file) return statusPage(403);
  return fileResponse(*file, request);
}

}  // namespace qv::http
