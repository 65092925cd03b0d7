#pragma once
// Reading a whole file named by a client: regular files only, opened without blocking (a FIFO
// without a writer, or a device, would hold the reading thread indefinitely) and checked before
// a byte is read, up to a size cap.
#include <cstddef>
#include <filesystem>
#include <string>

#include "core/errors.hpp"

namespace qv {

enum class FileRefusal { Missing, NotRegular, TooLarge, Unreadable };

// Its text names the file as the caller named it: "[Errno 2] No such file or directory: 'x'",
// "[Errno 21] Is a directory: 'x'", "'x' is not a regular file", "'x' is larger than N bytes".
class FileError : public Error {
 public:
  FileError(FileRefusal why, const std::string& message) : Error(message), why_(why) {}
  FileRefusal why() const noexcept { return why_; }

 private:
  FileRefusal why_;
};

// The file's bytes; FileError when it is missing, not a regular file, larger than maxBytes or
// cannot be read. `name` is how errors name it.
std::string readRegularFile(const std::filesystem::path& file, std::size_t maxBytes, const std::string& name);

}  // namespace qv
