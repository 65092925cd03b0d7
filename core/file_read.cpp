#include "core/file_read.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qv {
namespace {

// Closes the descriptor when reading ends, however it ends.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

[[noreturn]] void refuse(FileRefusal why, int error, const std::string& name) {
  if (why == FileRefusal::Missing && error == ENOENT)
    throw FileError(why, fmt::format("[Errno 2] No such file or directory: '{}'", name));
  throw FileError(why, fmt::format("[Errno {}] {}: '{}'", error, std::strerror(error), name));
}

}  // namespace

std::string readRegularFile(const std::filesystem::path& file, std::size_t maxBytes,
                            const std::string& name) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer; with it, the open returns at once and
  // the check below refuses it.
  Descriptor in{::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (in.fd < 0) refuse(FileRefusal::Missing, errno, name);
  struct stat info {};
  if (::fstat(in.fd, &info) != 0) refuse(FileRefusal::Unreadable, errno, name);
  if (S_ISDIR(info.st_mode)) refuse(FileRefusal::NotRegular, EISDIR, name);
  if (!S_ISREG(info.st_mode))
    throw FileError(FileRefusal::NotRegular, fmt::format("'{}' is not a regular file", name));
  const auto tooLarge = [&] {
    return FileError(FileRefusal::TooLarge, fmt::format("'{}' is larger than {} bytes", name, maxBytes));
  };
  if (static_cast<std::size_t>(info.st_size) > maxBytes) throw tooLarge();
  // Room for one byte more than it holds, so that its end is read without growing.
  std::string bytes(static_cast<std::size_t>(info.st_size) + 1, '\0');
  std::size_t got = 0;
  while (true) {
    if (got == bytes.size()) {
      if (got > maxBytes) throw tooLarge();  // it grew while being read
      bytes.resize(std::min(maxBytes + 1, 2 * bytes.size()));
    }
    const ssize_t n = ::read(in.fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) refuse(FileRefusal::Unreadable, errno, name);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace qv
