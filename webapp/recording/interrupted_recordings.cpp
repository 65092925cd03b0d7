#include "webapp/recording/interrupted_recordings.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <system_error>

namespace qv::rec {
namespace fs = std::filesystem;
namespace {

// A file a recording may have created just now, before its first write, is not yet debris.
constexpr std::time_t kSettleSeconds = 60;

bool isDayFolderName(const std::string& name) {
  static const std::string shape = "0000-00-00";
  if (name.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i)
    if (shape[i] == '0' ? !std::isdigit(static_cast<unsigned char>(name[i])) : name[i] != shape[i])
      return false;
  return true;
}

// The file's descriptor when it is this user's regular file, not held by a running recording.
int openUnheld(const fs::path& file, struct stat& st) {
  const int fd = ::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the CSV file starts as the recordings' own do: a "# key: value" header.
bool recordingsCsv(int fd) {
  char head[2] = {};
  return ::pread(fd, head, 2, 0) == 2 && head[0] == '#' && head[1] == ' ';
}

void repairFile(const fs::path& file, Repairs& repairs) {
  const std::string extension = file.extension().string();
  if (extension != ".csv" && extension != ".h5") return;
  struct stat st {};
  const int fd = openUnheld(file, st);
  if (fd < 0) return;
  if (st.st_size == 0) {
    if (std::time(nullptr) - st.st_mtime >= kSettleSeconds && ::unlink(file.c_str()) == 0)
      repairs.removed.push_back(file);
  } else if (extension == ".csv" && recordingsCsv(fd) && trimCutRow(fd)) {
    // Not even its description was whole: a recording without a frame.
    if (::fstat(fd, &st) == 0 && st.st_size == 0 && ::unlink(file.c_str()) == 0) {
      repairs.removed.push_back(file);
    } else {
      repairs.trimmed.push_back(file);
    }
  }
  ::close(fd);
}

}  // namespace

bool trimCutRow(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size == 0) return false;
  char block[4096];
  off_t end = st.st_size;
  while (end > 0) {
    const off_t from = std::max<off_t>(0, end - static_cast<off_t>(sizeof block));
    const ssize_t n = ::pread(fd, block, static_cast<std::size_t>(end - from), from);
    if (n != end - from) return false;
    for (ssize_t i = n - 1; i >= 0; --i) {
      if (block[i] != '\n') continue;
      const off_t whole = from + i + 1;
      return whole != st.st_size && ::ftruncate(fd, whole) == 0;
    }
    end = from;
  }
  return ::ftruncate(fd, 0) == 0;  // not one whole line
}

Repairs repairInterruptedRecordings(const fs::path& root) {
  Repairs repairs;
  std::error_code ec;
  for (const auto& day : fs::directory_iterator(root, ec)) {
    if (!isDayFolderName(day.path().filename().string()) || !day.is_directory(ec) || day.is_symlink(ec))
      continue;
    std::error_code inner;
    for (const auto& entry : fs::directory_iterator(day.path(), inner)) repairFile(entry.path(), repairs);
  }
  return repairs;
}

}  // namespace qv::rec
