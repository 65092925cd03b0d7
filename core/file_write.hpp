#pragma once
// Writing a file whole or not at all: the text goes to a temporary file beside it, which is
// flushed to the disk and then renamed over the name. A full disk or a crash leaves the old file
// (or none), never a cut one that a later start would take as written.
#include <filesystem>
#include <string_view>

namespace qv {

// Writes `text` as `file` (mode 0600: the user's own). With replace false an existing file is
// kept as it is, even one created meanwhile by someone else; true when the text was written.
// Error with the system's text when it cannot be written; nothing is left behind then.
bool writeFileWhole(const std::filesystem::path& file, std::string_view text, bool replace = true);

// Removes what writes cut short by a killed process left in `folder`: the temporary files
// ("<name>.tmp-<pid>-<n>", `name` starting with `prefix`) of processes that no longer run, when
// they are this user's regular files. Answers how many went.
int removeStaleTemporaries(const std::filesystem::path& folder, std::string_view prefix);

}  // namespace qv
