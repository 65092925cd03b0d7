#include "webapp/recording/data_folder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "core/errors.hpp"
#include "core/home_folder.hpp"

namespace qv::rec {
namespace fs = std::filesystem;

fs::path defaultDataFolder() {
  try {
    return homeFolder() / "QuolvarData";
  } catch (const Error& e) {
    throw Error(std::string(e.what()) + ": set a data folder");
  }
}

std::string safeFileStem(std::string_view text) {
  std::string out;
  bool gap = false;
  for (unsigned char c : text) {
    const bool keep = std::isalnum(c) || c == '.' || c == '-' || c == '_';
    if (!keep || c >= 0x80) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out += '-';
    gap = false;
    out += static_cast<char>(c);
  }
  while (!out.empty() && (out.front() == '.' || out.front() == '-')) out.erase(out.begin());
  if (out.size() > 60) out.resize(60);
  while (!out.empty() && (out.back() == '.' || out.back() == '-')) out.pop_back();
  return out.empty() ? "recording" : out;
}

namespace {

std::string localText(std::chrono::system_clock::time_point when, const char* format) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[64];
  std::strftime(text, sizeof text, format, &tm);
  return text;
}

}  // namespace

std::string dayFolderName(std::chrono::system_clock::time_point when) { return localText(when, "%Y-%m-%d"); }
std::string fileStamp(std::chrono::system_clock::time_point when) { return localText(when, "%Y%m%d-%H%M%S"); }

std::string isoTime(std::chrono::system_clock::time_point when) {
  const std::string text = localText(when, "%Y-%m-%dT%H:%M:%S%z");  // offset as +hhmm
  // Built by appending: GCC 12 warns falsely (-Wrestrict) on an insert inlined here.
  std::string out(text, 0, text.size() - 2);
  out += ':';
  out.append(text, text.size() - 2);
  return out;
}

fs::path reserveRecordingFile(const fs::path& root, std::string_view stem, std::string_view extension,
                              std::chrono::system_clock::time_point when) {
  const fs::path folder = root / dayFolderName(when);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw Error("Could not create the data folder " + folder.string() + ": " + ec.message());
  const std::string base = safeFileStem(stem) + "_" + fileStamp(when);
  for (int n = 1; n < 10000; ++n) {
    std::string name = base;
    if (n > 1) (name += '-') += std::to_string(n);
    name += extension;
    const fs::path path = folder / name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) throw Error("Could not create " + path.string() + ": " + std::strerror(errno));
  }
  throw Error("No free file name for " + base + " in " + folder.string());
}

}  // namespace qv::rec
