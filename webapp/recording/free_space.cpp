#include "webapp/recording/free_space.hpp"

#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <utility>

#include "core/errors.hpp"

namespace qv::rec {
namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string trimmed(const std::string& text) {
  const auto from = text.find_first_not_of(" \t");
  if (from == std::string::npos) return "";
  return text.substr(from, text.find_last_not_of(" \t") - from + 1);
}

// The factor of a unit as written after the number ("", "b", "kb", "gib", ...); 0 when unknown.
double unitFactor(const std::string& unit) {
  static const std::array<std::pair<std::string_view, double>, 13> units = {{
      {"", 1},
      {"b", 1},
      {"k", 1e3},
      {"kb", 1e3},
      {"m", 1e6},
      {"mb", 1e6},
      {"g", 1e9},
      {"gb", 1e9},
      {"t", 1e12},
      {"tb", 1e12},
      {"kib", 1024.0},
      {"mib", 1024.0 * 1024},
      {"gib", 1024.0 * 1024 * 1024},
  }};
  for (const auto& [name, factor] : units)
    if (unit == name) return factor;
  return 0;
}

}  // namespace

FreeSpaceFloor freeSpaceFloorFromText(const std::string& given) {
  const std::string text = lower(trimmed(given));
  const auto refuse = [&given] {
    return ValueError("The free space to keep must be a size (1GB, 500MB) or a share (5%), not '" + given +
                      "'");
  };
  std::size_t used = 0;
  double number = 0;
  try {
    number = std::stod(text, &used);
  } catch (const std::exception&) {
    throw refuse();
  }
  if (!std::isfinite(number) || number < 0 || text[0] == '+' || text[0] == '-') throw refuse();
  const std::string unit = trimmed(text.substr(used));
  if (unit == "%") {
    if (number > 100) throw refuse();
    return {0, number};
  }
  const double factor = unitFactor(unit);
  if (factor == 0 || number * factor > 1e18) throw refuse();
  return {static_cast<std::uint64_t>(number * factor), 0};
}

std::string sizeText(std::uint64_t bytes) {
  static const char* const units[] = {"B", "kB", "MB", "GB", "TB", "PB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 1000 && unit < 5) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
  return text;
}

std::optional<std::string> belowFreeSpaceFloor(const std::filesystem::path& folder,
                                               const FreeSpaceFloor& floor) {
  struct statvfs fs {};
  if (::statvfs(folder.c_str(), &fs) != 0) return std::nullopt;  // the write itself then says why
  const double size = static_cast<double>(fs.f_blocks) * fs.f_frsize;
  const std::uint64_t free = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
  const auto needed = std::max(floor.bytes, static_cast<std::uint64_t>(size * floor.percent / 100));
  if (free >= needed) return std::nullopt;
  return "only " + sizeText(free) + " free on the file system of " + folder.string() +
         ", below the floor of " + sizeText(needed) + " (min-free-space)";
}

}  // namespace qv::rec
