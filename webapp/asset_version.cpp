#include "webapp/asset_version.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <mutex>

namespace qv::web {

namespace fs = std::filesystem;

namespace {

void mix(std::uint64_t& hash, std::string_view bytes) {
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ull;  // FNV-1a
  }
}

std::string computeVersion(const fs::path& www) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(www, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat info {};
    if (::stat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    mix(hash, it->path().lexically_relative(www).generic_string());
    mix(hash, fmt::format("/{}/{}.{}\n", info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec));
  }
  return fmt::format("{:012x}", hash & 0xffffffffffffull);
}

}  // namespace

std::string assetVersion(const fs::path& www) {
  using Clock = std::chrono::steady_clock;
  static std::mutex mutex;
  static fs::path folder;
  static std::string version;
  static Clock::time_point taken;
  std::lock_guard lock(mutex);
  const auto now = Clock::now();
  if (version.empty() || folder != www || now - taken > std::chrono::seconds(1)) {
    version = computeVersion(www);
    folder = www;
    taken = now;
  }
  return version;
}

std::optional<VersionedPath> splitVersionedPath(std::string_view path) {
  if (!path.starts_with("v/")) return std::nullopt;
  const auto slash = path.find('/', 2);
  if (slash == std::string_view::npos || slash == 2) return std::nullopt;
  return VersionedPath{std::string(path.substr(2, slash - 2)), std::string(path.substr(slash + 1))};
}

}  // namespace qv::web
