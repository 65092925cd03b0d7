#pragma once
// What a recording killed mid-write leaves, repaired when a server starts: a CSV file whose last
// row was cut (a reader would take its last number, cut short, as data) is trimmed back to its
// last whole row, and a file the recording created but never wrote to is removed. Files that a
// running recording holds (it locks them) are left alone.
#include <filesystem>
#include <string>
#include <vector>

namespace qv::rec {

struct Repairs {
  std::vector<std::filesystem::path> trimmed;  // CSV files whose cut last row was removed
  std::vector<std::filesystem::path> removed;  // empty files removed
};

// Looks at the recordings in the day folders ("YYYY-MM-DD") below `root`.
Repairs repairInterruptedRecordings(const std::filesystem::path& root);

// Trims an open CSV file after its last line end; true when there was something to trim.
bool trimCutRow(int fd);

}  // namespace qv::rec
