#pragma once
// The running set-up saved before a restore replaces it, in the user's folder, so that a restore
// the library refuses half-way can be undone. The newest kKeptBackups files are kept.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "core/value.hpp"

namespace qv::db {

inline constexpr std::size_t kKeptBackups = 10;

// ".quolvar-backups" in the home folder; Error when the home folder is unknown.
std::filesystem::path backupFolder();
// Writes the document as JSON text into a new file of the folder (made when missing, readable by
// the user alone) and removes all but the newest kKeptBackups; answers the new file's path.
std::filesystem::path writeBackup(const std::filesystem::path& folder, const Value& document);
// The backups' file names, newest first.
std::vector<std::string> backupNames(const std::filesystem::path& folder);
// The path of the backup of that file name; ValueError for a name that is not one of ours (a
// path, or a name the folder does not hold).
std::filesystem::path backupFile(const std::filesystem::path& folder, const std::string& name);

}  // namespace qv::db
