#include "core/file_write.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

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

}  // namespace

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
