#include "webapp/gui/browser.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

#include "core/errors.hpp"
#include "core/log.hpp"

extern char** environ;

namespace qv::gui {
namespace {

Logger log() { return logger("qv-gui"); }

// Starts the opener with its output streams on /dev/null; 0 or the error number.
int spawnOpener(const char* program, const std::string& address, pid_t& pid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  std::string name = program, argument = address;
  char* argv[] = {name.data(), argument.data(), nullptr};
  const int failed = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed;
}

// Reaps the opener and logs when it reports a failure.
void watchOpener(pid_t pid, std::string program, std::string address) {
  std::thread([pid, program = std::move(program), address = std::move(address)] {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      log()->warn("{} could not open a browser at {} (status {})", program, address, status);
  }).detach();
}

}  // namespace

bool openBrowser(const std::string& address) {
  if (address.rfind("http://", 0) != 0) throw ValueError("Not an http address: '" + address + "'");
  for (const char* program : {"xdg-open", "sensible-browser"}) {
    pid_t pid = -1;
    const int failed = spawnOpener(program, address, pid);
    if (failed == ENOENT) continue;
    if (failed != 0) {
      log()->error("{} could not be started: {}", program, std::strerror(failed));
      return false;
    }
    watchOpener(pid, program, address);
    return true;
  }
  log()->error("No browser could be opened at {}: neither xdg-open nor sensible-browser is installed",
               address);
  return false;
}

}  // namespace qv::gui
