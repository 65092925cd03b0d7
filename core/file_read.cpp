#include "core/file_read.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>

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

namespace fs = std::filesystem;

// No part is empty or starts with a dot: no ".", "..", hidden file or hidden folder.
bool plainParts(const fs::path& path) {
  return !path.empty() && std::all_of(path.begin(), path.end(), [](const fs::path& part) {
    const std::string text = part.string();
    return !text.empty() && text.front() != '.';
  });
}

bool hasExtension(const fs::path& path, const std::vector<std::string_view>& extensions) {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

// The file a name leads to, or nullopt when it leads anywhere but to an allowed one.
std::optional<fs::path> allowedFile(const std::string& name,
                                    const std::vector<std::string_view>& extensions) {
  const fs::path named(name);
  if (name.find('\0') != std::string::npos || named.has_root_name() || named.has_root_directory() ||
      !plainParts(named) || !hasExtension(named, extensions))
    return std::nullopt;
  std::error_code ec;
  const fs::path base = fs::canonical(fs::current_path(ec), ec);
  if (ec) return std::nullopt;
  const fs::path file = fs::canonical(base / named, ec);
  if (ec) return std::nullopt;
  const fs::path inside = file.lexically_relative(base);
  if (!plainParts(inside) || !hasExtension(inside, extensions)) return std::nullopt;
  return file;
}

}  // namespace

std::string readFileByName(const std::string& name, const std::vector<std::string_view>& extensions,
                           std::size_t maxBytes, const std::string& refusal) {
  const auto file = allowedFile(name, extensions);
  if (!file) throw FileError(FileRefusal::NotAllowed, refusal);
  try {
    return readRegularFile(*file, maxBytes, name);
  } catch (const FileError&) {
    throw FileError(FileRefusal::NotAllowed, refusal);
  }
}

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
