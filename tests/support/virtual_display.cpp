#include "tests/support/virtual_display.hpp"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>

extern char** environ;

namespace qv::testing {
namespace {

std::string findXvfb() {
  std::stringstream path(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  for (std::string dir; std::getline(path, dir, ':');)
    if (::access((dir + "/Xvfb").c_str(), X_OK) == 0) return dir + "/Xvfb";
  return "";
}

bool canOpen(const std::string& name) {
  Display* display = XOpenDisplay(name.c_str());
  if (display) XCloseDisplay(display);
  return display != nullptr;
}

// An Xvfb of this process's own, ended when the process ends.
class PrivateServer {
 public:
  // Starts it and waits (10 s at most) for the display number it chose; "" on failure.
  std::string start(const std::string& program, std::string& why) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
      why = "no pipe";
      return "";
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string args[] = {program,   "-displayfd", "3",           "-nolisten", "tcp",
                          "-screen", "0",          "1280x800x24", "-noreset"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int failed = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (failed != 0) {
      ::close(pipeFds[0]);
      why = std::string("Xvfb did not start: ") + std::strerror(failed);
      return "";
    }
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (number.empty() || number.back() != '\n') {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{pipeFds[0], POLLIN, 0};
      char c = 0;
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0 ||
          ::read(pipeFds[0], &c, 1) != 1)
        break;
      number += c;
    }
    ::close(pipeFds[0]);
    if (number.empty() || number.back() != '\n') {
      why = "Xvfb gave no display number within 10 s";
      return "";
    }
    number.pop_back();
    return ":" + number;
  }
  ~PrivateServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

struct Found {
  std::optional<std::string> name;
  std::string reason;
};

Found find() {
  Found found;
  static PrivateServer server;
  if (const std::string xvfb = findXvfb(); !xvfb.empty()) {
    const std::string name = server.start(xvfb, found.reason);
    if (!name.empty() && canOpen(name)) found.name = name;
  } else if (const char* session = std::getenv("DISPLAY"); session && *session) {
    if (canOpen(session)) {
      found.name = session;
    } else {
      found.reason = std::string("DISPLAY ") + session + " cannot be opened and Xvfb is not installed";
    }
  } else {
    found.reason = "Xvfb is not installed (apt-get install xvfb) and DISPLAY is not set";
  }
  if (found.name) ::setenv("DISPLAY", found.name->c_str(), 1);
  return found;
}

const Found& found() {
  static const Found f = find();
  return f;
}

}  // namespace

const std::optional<std::string>& VirtualDisplay::name() { return found().name; }
const std::string& VirtualDisplay::reason() { return found().reason; }

}  // namespace qv::testing
