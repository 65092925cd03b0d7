#pragma once
// What processes of this user that were killed mid-write left behind, cleared when a server
// starts: temporary files of the settings file, backups and token files, cut rows and empty
// files of recordings. Each repair is logged as a warning.
#include <filesystem>

namespace qv::web {

void repairWhatKilledWritesLeft(const std::filesystem::path& dataFolder);

}  // namespace qv::web
