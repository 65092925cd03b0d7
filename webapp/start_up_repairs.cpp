#include "webapp/start_up_repairs.hpp"

#include "core/file_write.hpp"
#include "core/home_folder.hpp"
#include "core/log.hpp"
#include "webapp/db/setup_backup.hpp"
#include "webapp/recording/interrupted_recordings.hpp"
#include "webapp/token_file.hpp"

namespace qv::web {

void repairWhatKilledWritesLeft(const std::filesystem::path& dataFolder) {
  const Logger log = logger("qv-server");
  try {
    const struct {
      std::filesystem::path folder;
      const char* prefix;
    } places[] = {{homeFolder(), ".quolvar.conf"},
                  {db::backupFolder(), "setup-"},
                  {tokenFilePath(0).parent_path(), "server-"}};
    for (const auto& place : places)
      if (const int n = removeStaleTemporaries(place.folder, place.prefix))
        log->warn("Removed {} temporary file(s) of interrupted writes from {}", n, place.folder.string());
  } catch (const std::exception& e) {  // no home folder: nothing of ours to clear there
    log->debug("No temporary files cleared: {}", e.what());
  }
  const rec::Repairs repairs = rec::repairInterruptedRecordings(dataFolder);
  for (const auto& file : repairs.trimmed)
    log->warn("The last row of {} was cut by an interrupted recording and has been removed", file.string());
  for (const auto& file : repairs.removed)
    log->warn("Removed {}: an interrupted recording wrote nothing to it", file.string());
}

}  // namespace qv::web
