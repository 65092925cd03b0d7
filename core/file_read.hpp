#pragma once
// Reading a whole file named by a client: regular files only, opened without blocking (a FIFO
// without a writer, or a device, would hold the reading thread indefinitely) and checked before
// a byte is read, up to a size cap.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"

namespace qv {

enum class FileRefusal { Missing, NotRegular, TooLarge, Unreadable, NotAllowed };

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

// A file a client names by a path relative to the working directory: inside it once links are
// followed, no part of the path (as named or as resolved) starting with a dot, its name ending in
// one of `extensions` (lower case, with the dot; compared without case), a regular file of at
// most maxBytes. Every refusal is FileError(NotAllowed, refusal), whatever the reason and whether
// or not the file exists, so that the answer tells nothing of the files around it.
std::string readFileByName(const std::string& name, const std::vector<std::string_view>& extensions,
                           std::size_t maxBytes, const std::string& refusal);

}  // namespace qv
