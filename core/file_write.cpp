#include "core/file_write.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

#include "core/errors.hpp"

namespace qv {
namespace {

[[noreturn]] void fail(int error, const std::filesystem::path& file) {
  throw Error(fmt::format("[Errno {}] {}: '{}'", error, std::strerror(error), file.string()));
}

// Removes the temporary file unless it was given its name.
struct Temporary {
  std::filesystem::path path;
  int fd = -1;
  bool kept = false;
  ~Temporary() {
    if (fd >= 0) ::close(fd);
    if (!kept) ::unlink(path.c_str());
  }
};

// The process id of a temporary file's name, "<name>.tmp-<pid>-<n>"; 0 for any other name.
pid_t writerOf(const std::string& name) {
  const auto at = name.rfind(".tmp-");
  if (at == std::string::npos || at == 0) return 0;
  const std::string tail = name.substr(at + 5);
  const auto dash = tail.find('-');
  const auto digits = [](std::string_view s) {
    return !s.empty() && s.size() <= 10 && s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (dash == std::string::npos || !digits(std::string_view(tail).substr(0, dash)) ||
      !digits(std::string_view(tail).substr(dash + 1)))
    return 0;
  const long pid = std::stol(tail.substr(0, dash));
  return pid > 0 && pid <= std::numeric_limits<pid_t>::max() ? static_cast<pid_t>(pid) : 0;
}

bool running(pid_t pid) { return pid == ::getpid() || ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

int removeStaleTemporaries(const std::filesystem::path& folder, std::string_view prefix) {
  int removed = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    const pid_t pid = writerOf(name);
    if (pid == 0 || name.rfind(prefix, 0) != 0 || running(pid)) continue;
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (::unlink(entry.path().c_str()) == 0) ++removed;
  }
  return removed;
}

bool writeFileWhole(const std::filesystem::path& file, std::string_view text, bool replace) {
  static std::atomic<unsigned> counter{0};
  Temporary temporary;
  temporary.path = file;
  temporary.path += fmt::format(".tmp-{}-{}", ::getpid(), counter++);
  temporary.fd = ::open(temporary.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (temporary.fd < 0) {
    temporary.kept = true;  // nothing was created
    fail(errno, file);
  }
  for (std::size_t written = 0; written < text.size();) {
    const ssize_t n = ::write(temporary.fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(errno, file);
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(temporary.fd) != 0) fail(errno, file);
  if (::close(std::exchange(temporary.fd, -1)) != 0) fail(errno, file);
  const unsigned flags = replace ? 0 : RENAME_NOREPLACE;
  if (::renameat2(AT_FDCWD, temporary.path.c_str(), AT_FDCWD, file.c_str(), flags) != 0) {
    if (errno == EEXIST && !replace) return false;
    fail(errno, file);
  }
  temporary.kept = true;
  return true;
}

}  // namespace qv
