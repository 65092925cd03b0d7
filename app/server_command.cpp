#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "app/commands.hpp"
#include "core/errors.hpp"
#include "core/home_folder.hpp"
#include "core/log.hpp"
#include "webapp/server.hpp"

namespace qv::app {
namespace {

Logger log() { return logger("qv-cli"); }

}  // namespace

void run_daemon(const std::string& port, bool mock, bool demoMode, const web::NetworkAccess& access) {
  const std::string output = (homeFolder() / "quolvar.log").string();
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw Error(std::system_category().message(errno));
  if (pid > 0) return;  // the parent ends at once
  // The child: standard output appended to the log file, the user's own since it may hold the
  // address with the access token; standard error stays where it was.
  const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0) std::_Exit(1);
  if (fd != STDOUT_FILENO && (::dup2(fd, STDOUT_FILENO) < 0 || ::close(fd) != 0)) std::_Exit(1);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  web::start(port, mock, std::nullopt, demoMode, access);
  std::fflush(nullptr);
  std::_Exit(0);
}

int runServerCommand(const Options& options, const web::NetworkAccess& access, bool tokenRemembered) {
  const int port = web::portNumber(options.port);
  if (options.kill) {
    log()->info("Stopping the server at port {}", options.port);
    const std::string token =
        tokenFor(web::serverHost(access.listenAddress), port, port, access.token, tokenRemembered);
    web::stopListening(port, access.listenAddress, token);
    return 0;
  }
  if (web::isListening(port, access.listenAddress)) {
    log()->warn(
        "There is already a program using port '{}',                     check if an instance of the server "
        "was "
        "initialised                      or change the port number",
        options.port);
    return 1;
  }
  log()->info("No other instance of the server found running in port {}", options.port);
  if (options.mock) log()->info("Starting mocking mode...");
  if (options.demoMode) log()->info("Starting in demo mode");
  if (options.daemon) {
    log()->info("Starting server daemon...");
    run_daemon(options.port, options.mock, options.demoMode, access);
  } else {
    log()->info("Starting server ...");
    web::start(options.port, options.mock, options.config, options.demoMode, access);
  }
  return 0;
}

}  // namespace qv::app
