#include "webapp/recording/data_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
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

namespace {

// The day folder, opened without following a link, and only when this user alone can write it:
// a folder another user owns or may write lets that user put a link where a recording's name
// goes. Answers its descriptor.
int openDayFolder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
    throw Error("Could not create the data folder " + folder.string() + ": " + std::strerror(errno));
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    throw Error(
        "Could not open the data folder " + folder.string() + ": " + std::strerror(errno) +
        (errno == ELOOP || errno == ENOTDIR ? " (a link or a file where the day's folder goes)" : ""));
  struct stat st {};
  std::string problem;
  if (::fstat(fd, &st) != 0) {
    problem = std::strerror(errno);
  } else if (st.st_uid != ::geteuid()) {
    problem = "it belongs to another user";
  } else if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    problem = "other users can write to it";
  }
  if (!problem.empty()) {
    ::close(fd);
    throw Error("Recordings are not written to " + folder.string() + ": " + problem +
                " (use a data folder of your own that only you can write)");
  }
  return fd;
}

}  // namespace

std::string utcTime(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
  char tail[8];
  std::snprintf(tail, sizeof tail, ".%03dZ", static_cast<int>(ms < 0 ? ms + 1000 : ms));
  return std::string(text) + tail;
}

NewFile reserveRecordingFile(const fs::path& root, std::string_view stem, std::string_view extension,
                             std::chrono::system_clock::time_point when) {
  const fs::path folder = root / dayFolderName(when);
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) throw Error("Could not create the data folder " + root.string() + ": " + ec.message());
  const int dir = openDayFolder(folder);
  const std::string base = safeFileStem(stem) + "_" + fileStamp(when);
  for (int n = 1; n < 10000; ++n) {
    std::string name = base;
    if (n > 1) (name += '-') += std::to_string(n);
    name += extension;
    const int fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      ::close(dir);
      return NewFile(folder / name, fd);
    }
    if (errno != EEXIST) {
      const int error = errno;
      ::close(dir);
      throw Error("Could not create " + (folder / name).string() + ": " + std::strerror(error));
    }
  }
  ::close(dir);
  throw Error("No free file name for " + base + " in " + folder.string());
}

}  // namespace qv::rec
