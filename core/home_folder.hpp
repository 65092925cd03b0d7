#pragma once
// The current user's home folder, where the server keeps its settings, backups, token file and
// recordings: HOME, else the system's record of the user.
#include <filesystem>

namespace qv {

// Error "The home folder of the current user is unknown" when neither gives one.
std::filesystem::path homeFolder();

}  // namespace qv
