#include "webapp/db/setup_backup.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include "core/errors.hpp"
#include "core/file_write.hpp"
#include "core/json_wire.hpp"

namespace qv::db {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kPrefix = "setup-";
constexpr std::string_view kSuffix = ".json";

// "setup-20261218-011500.042-00.json": the time (UTC, to the millisecond), then a count that
// keeps names in the order they were made when the clock gives the same time twice.
std::string nameAt(std::chrono::system_clock::time_point when, int count) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(when);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when - seconds).count();
  return fmt::format("{}{:%Y%m%d-%H%M%S}.{:03}-{:02}{}", kPrefix, seconds, ms, count, kSuffix);
}

bool isBackupName(const std::string& name) {
  return name.starts_with(kPrefix) && name.ends_with(kSuffix) && name.find('/') == std::string::npos &&
         name.size() > kPrefix.size() + kSuffix.size();
}

[[noreturn]] void fail(const std::string& what, const fs::path& path, int error) {
  throw Error(fmt::format("{} '{}': {}", what, path.string(), std::generic_category().message(error)));
}

// A backup is whole or absent; its name is new, so nothing is replaced.
void writeWhole(const fs::path& file, const std::string& text) {
  bool written = false;
  try {
    written = writeFileWhole(file, text, /*replace=*/false);
  } catch (const Error& e) {
    throw Error(fmt::format("Cannot write the backup: {}", e.what()));
  }
  if (!written) fail("Cannot write the backup", file, EEXIST);
}

}  // namespace

fs::path backupFolder() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) throw Error("The home folder of the current user is unknown");
  return fs::path(home) / ".quolvar-backups";
}

std::vector<std::string> backupNames(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (isBackupName(name) && entry.is_regular_file(ec)) names.push_back(name);
  }
  std::sort(names.rbegin(), names.rend());
  return names;
}

fs::path writeBackup(const fs::path& folder, const Value& document) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) fail("Cannot make the backup folder", folder, ec.value());
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  const std::string text = toWire(document);
  // Named after every backup there is, so the newest is never the one the trimming removes.
  const std::vector<std::string> before = backupNames(folder);
  auto when = std::chrono::system_clock::now();
  std::string name = nameAt(when, 0);
  for (int count = 1; !before.empty() && name <= before.front(); ++count) {
    if (count > 99) {  // the clock went back: count on from the newest's own time
      when += std::chrono::milliseconds(1);
      count = 0;
    }
    name = nameAt(when, count);
  }
  const fs::path file = folder / name;
  writeWhole(file, text);
  const std::vector<std::string> names = backupNames(folder);
  for (std::size_t i = kKeptBackups; i < names.size(); ++i) fs::remove(folder / names[i], ec);
  return file;
}

fs::path backupFile(const fs::path& folder, const std::string& name) {
  const std::vector<std::string> names = backupNames(folder);
  if (!isBackupName(name) || std::find(names.begin(), names.end(), name) == names.end())
    throw ValueError(fmt::format("There is no set-up backup named '{}'", name));
  return folder / name;
}

}  // namespace qv::db
