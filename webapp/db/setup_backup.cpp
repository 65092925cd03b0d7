#include "webapp/db/setup_backup.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>

#include "core/errors.hpp"
#include "core/file_write.hpp"
#include "core/home_folder.hpp"
#include "core/json_wire.hpp"

namespace qv::db {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kPrefix = "setup-";
constexpr std::string_view kSuffix = ".json";
constexpr std::string_view kShape = "setup-00000000-000000.000-00.json";  // 0: a digit

using Millis = std::chrono::sys_time<std::chrono::milliseconds>;

// A backup's time (UTC, to the millisecond) and the count that orders names made in the same one.
struct Stamp {
  Millis when;
  int count = 0;
};

// "setup-20261218-011500.042-00.json". Names of one length sort as their times do.
// Formatted from the calendar's own fields: fmt's time formatting goes through nanoseconds,
// which overflow past the year 2262, and a backup may carry any year up to 9999.
std::string nameAt(const Stamp& stamp) {
  using namespace std::chrono;
  const auto day = floor<days>(stamp.when);
  const year_month_day date{day};
  const hh_mm_ss time{stamp.when - day};
  return fmt::format("{}{:04}{:02}{:02}-{:02}{:02}{:02}.{:03}-{:02}{}", kPrefix, int(date.year()),
                     unsigned(date.month()), unsigned(date.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count(), time.subseconds().count(), stamp.count,
                     kSuffix);
}

// The stamp of a name of exactly that shape, a real date and time; nothing for any other file.
std::optional<Stamp> stampOf(const std::string& name) {
  if (name.size() != kShape.size()) return std::nullopt;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = name[i] >= '0' && name[i] <= '9';
    if (kShape[i] == '0' ? !digit : name[i] != kShape[i]) return std::nullopt;
  }
  const auto number = [&](std::size_t at, std::size_t length) { return std::stoi(name.substr(at, length)); };
  using namespace std::chrono;
  const year_month_day date{year(number(6, 4)), month(unsigned(number(10, 2))), day(unsigned(number(12, 2)))};
  const int h = number(15, 2), m = number(17, 2), s = number(19, 2);
  if (!date.ok() || h > 23 || m > 59 || s > 59) return std::nullopt;
  return Stamp{sys_days(date) + hours(h) + minutes(m) + seconds(s) + milliseconds(number(22, 3)),
               number(26, 2)};
}

bool isBackupName(const std::string& name) { return stampOf(name).has_value(); }

// After every backup there is, so the newest is never the one the trimming removes, also when
// the clock went back or a file carries a later time: then it counts on from that file's stamp.
std::string nextName(const std::vector<std::string>& newestFirst) {
  Stamp next{std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now()), 0};
  if (newestFirst.empty()) return nameAt(next);
  const Stamp newest = *stampOf(newestFirst.front());
  if (next.when > newest.when) return nameAt(next);
  next = {newest.when, newest.count + 1};
  if (next.count > 99) next = {newest.when + std::chrono::milliseconds(1), 0};
  return nameAt(next);
}

[[noreturn]] void fail(const std::string& what, const fs::path& path, int error) {
  throw Error(fmt::format("{} '{}': {}", what, path.string(), std::generic_category().message(error)));
}

// A backup is whole or absent; its name is new, so nothing is replaced. False when the name was
// taken meanwhile (another server of this user backing up in the same millisecond).
bool writeNew(const fs::path& file, const std::string& text) {
  try {
    return writeFileWhole(file, text, /*replace=*/false);
  } catch (const Error& e) {
    throw Error(fmt::format("Cannot write the backup: {}", e.what()));
  }
}

}  // namespace

fs::path backupFolder() { return homeFolder() / ".quolvar-backups"; }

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
  constexpr int kAttempts = 100;
  fs::path file;
  for (int attempt = 1;; ++attempt) {
    file = folder / nextName(backupNames(folder));  // after the one taken meanwhile
    if (writeNew(file, text)) {
      // A name read before other writers went on may be one they wrote and already trimmed
      // away: written again, it would be older than the kept ones and name a second backup.
      // Such a write is taken back and made anew under a fresh name.
      const std::vector<std::string> names = backupNames(folder);
      const auto at = std::find(names.begin(), names.end(), file.filename().string());
      if (at != names.end() && std::size_t(at - names.begin()) < kKeptBackups) break;
      fs::remove(file, ec);
    }
    if (attempt == kAttempts) fail("Cannot write the backup", file, EEXIST);
  }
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
