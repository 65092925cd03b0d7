#pragma once
// A file a recording created, held open from its creation on: every write goes to this very
// file, whatever its name is later made to point to (a link swapped in by someone who can
// write the folder). While it is held, it is locked, so that another server's start-up repair
// of interrupted recordings leaves it alone.
#include <sys/types.h>

#include <filesystem>

namespace qv::rec {

class NewFile {
 public:
  NewFile() = default;
  // Takes an open descriptor of the file `path` names; locks it.
  NewFile(std::filesystem::path path, int fd);
  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&& other) noexcept;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_; }
  // Another descriptor of the same open file (a writer owns it, this one stays to name the file).
  NewFile duplicate() const;
  // Whether `other` is this very file (device and inode).
  bool sameFileAs(int other) const;
  // Whether the name still names this file (and no link or other file was put in its place).
  bool named() const;
  // Removes the name when it still names this file: a recording that wrote no frame leaves nothing.
  void removeName() const;
  // Lets go of the lock (for a library that locks the file itself).
  void unlock() const;
  // Closes the descriptor; Error with the system's text when closing fails.
  void close();

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// Creates `path` exclusively, never through a link (mode 0644). Error with the system's text.
NewFile createNewFile(const std::filesystem::path& path);

}  // namespace qv::rec
