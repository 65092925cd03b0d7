#include "webapp/recording/new_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/errors.hpp"

namespace qv::rec {

NewFile::NewFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {
  struct stat st {};
  if (::fstat(fd_, &st) == 0) {
    device_ = st.st_dev;
    inode_ = st.st_ino;
  }
  ::flock(fd_, LOCK_EX | LOCK_NB);  // new and exclusive: nobody else holds it
}

NewFile::NewFile(NewFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      device_(other.device_),
      inode_(other.inode_) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
    device_ = other.device_;
    inode_ = other.inode_;
  }
  return *this;
}

NewFile::~NewFile() {
  if (fd_ >= 0) ::close(fd_);
}

NewFile NewFile::duplicate() const {
  const int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) throw Error("Could not hold " + path_.string() + ": " + std::strerror(errno));
  return NewFile(path_, copy);
}

bool NewFile::sameFileAs(int other) const {
  struct stat st {};
  return ::fstat(other, &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

bool NewFile::named() const {
  struct stat st {};
  return ::lstat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

void NewFile::removeName() const {
  if (named()) ::unlink(path_.c_str());
}

void NewFile::unlock() const { ::flock(fd_, LOCK_UN); }

void NewFile::close() {
  if (fd_ >= 0 && ::close(std::exchange(fd_, -1)) != 0)
    throw Error("Could not close " + path_.string() + ": " + std::strerror(errno));
}

NewFile createNewFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) throw Error("Could not create " + path.string() + ": " + std::strerror(errno));
  return NewFile(path, fd);
}

}  // namespace qv::rec
