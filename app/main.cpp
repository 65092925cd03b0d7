// QuolvarApp: starts, probes and stops the server, sends single RPC requests, or opens the
// launcher window.
#include <filesystem>
#include <iostream>
#include <optional>

#include "app/commands.hpp"
#include "app/options.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "webapp/config.hpp"
#include "webapp/db/instrument_library.hpp"
#include "webapp/db/recording.hpp"
#include "webapp/gui/launcher.hpp"
#include "webapp/http/free_memory.hpp"
#include "webapp/server.hpp"
#include "webapp/token_file.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

#ifdef _WIN32
// Makes the process aware of the display's scaling; nothing to do elsewhere.
void setDpiAwareness() {
  using SetAwareness = HRESULT(WINAPI*)(int);
  HMODULE shcore = LoadLibraryA("Shcore.dll");
  auto set =
      shcore ? reinterpret_cast<SetAwareness>(GetProcAddress(shcore, "SetProcessDpiAwareness")) : nullptr;
  if (!set || set(1) != S_OK) std::cout << "SetProcessDpiAwareness failed" << std::endl;
}
#endif

// A token in a settings file that other users can read is theirs too.
void warnWhenOthersCanRead(const std::filesystem::path& settingsFile) {
  std::error_code ec;
  const auto perms = std::filesystem::status(settingsFile, ec).permissions();
  using std::filesystem::perms;
  if (ec || (perms & (perms::group_read | perms::others_read)) == perms::none) return;
  qv::logger("qv-cli")->warn(
      "The settings file {} holds the access token and other users can read it: make it yours alone "
      "(chmod 600 {})",
      settingsFile.string(), settingsFile.string());
}

// The command line's names and token over the settings file's.
qv::web::NetworkAccess networkAccess(const qv::app::Options& options, const qv::web::QVConfig& settings,
                                     bool& tokenRemembered) {
  qv::web::NetworkAccess access;
  access.listenAddress = options.listen.value_or(settings.getListenAddress());
  access.hostNames = settings.getHostNames();
  access.hostNames.insert(access.hostNames.end(), options.allowHosts.begin(), options.allowHosts.end());
  const bool clientOnly = options.command == "rpc" || (options.command == "server" && options.kill);
  const std::optional<std::string> setting = settings.getToken();
  const std::optional<std::string> given = options.token ? options.token : setting;
  tokenRemembered = !options.token;
  access.showToken = given == "auto";
  if (!clientOnly) {
    // "auto", from the option or the settings file, makes a token that only the new server knows.
    if (given) access.token = qv::web::accessToken(*given);
    if (!options.token && setting && !setting->empty())
      warnWhenOthersCanRead(settings.DEFAULT_FILE_LOCATION());
    return access;
  }
  if (given == "auto")
    throw qv::ValueError(
        "A token 'auto' is made by a new server; a client gives the server's token (--token TOKEN)");
  // This user's server on the port may have left its token for the clients.
  access.token = given && (options.token || !given->empty())
                     ? *given
                     : qv::web::tokenOfServer(qv::web::portNumber(options.port));
  return access;
}

int run(int argc, char** argv) {
  qv::http::allocateFromMainArena();  // before any thread allocates
  const qv::web::QVConfig settings = qv::web::get();
#ifdef _WIN32
  setDpiAwareness();
#endif
  qv::app::Options options;
  if (auto status = qv::app::parseCommandLine(argc, argv, settings.getPort(), options)) return *status;

  const int level = (options.verbose || options.debug) ? qv::DEBUG : *qv::levelFromName(options.log);
  qv::configureLogging(level, options.output.value_or(""));
  qv::db::loadInstrumentLibrary();
  if (auto folder = options.dataFolder ? options.dataFolder : settings.getDataFolder())
    qv::db::recordingServices().dataFolder = std::filesystem::absolute(*folder);
  if (auto floor = options.minFreeSpace ? options.minFreeSpace : settings.getMinFreeSpace())
    qv::db::recordingServices().minFreeSpace = qv::rec::freeSpaceFloorFromText(*floor);

  bool tokenRemembered = false;
  const qv::web::NetworkAccess access = networkAccess(options, settings, tokenRemembered);
  if (options.command == "server") return qv::app::runServerCommand(options, access, tokenRemembered);
  if (options.command == "rpc") return qv::app::runRpcCommand(options, access.token, tokenRemembered);
  if (options.config) qv::logger("qv-cli")->warn("--config is read by the server command only");
  qv::gui::run(qv::gui::launcherPort(options.port), {options.mock, options.demoMode, access});
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << qv::describeError(e) << std::endl;
    return 1;
  }
}
