// Time from exec to the launcher window shown (MapNotify of its top-level window), and from exec
// to the launcher's first answered alive probe, beside the time from exec to the first answered
// probe of `QuolvarApp --mock server`, all measured in the same run. Needs a display (DISPLAY);
// bench/launcher_startup.sh provides one.
// Usage: launcher_startup_bench QUOLVARAPP [runs]
#include <X11/Xlib.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
extern "C" char** environ;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// One request on a fresh connection; `expect` is the body's end.
bool request(int port, const char* method, const char* expect) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string head = std::string(method) +
                             " / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n"
                             "Connection: close\r\n\r\n";
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    std::string reply;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
      reply.append(buffer, static_cast<size_t>(n));
    ok = reply.size() >= std::strlen(expect) &&
         reply.compare(reply.size() - std::strlen(expect), std::string::npos, expect) == 0;
  }
  ::close(fd);
  return ok;
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<char*> argv, envp;
  std::vector<std::string> a = args, e = env;
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : e) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

std::vector<std::string> environment(const std::string& home, const std::string& path) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "HOME=", 5) != 0 && std::strncmp(*e, "PATH=", 5) != 0) env.emplace_back(*e);
  env.push_back("HOME=" + home);
  env.push_back("PATH=" + path);
  return env;
}

void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::exit(1);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) fail("usage: launcher_startup_bench QUOLVARAPP [runs]");
  const std::string app = argv[1];
  const int runs = argc > 2 ? std::atoi(argv[2]) : 9;
  Display* display = XOpenDisplay(nullptr);
  if (!display) fail("no display (DISPLAY)");
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);

  // A home of its own, and a browser opener that does nothing.
  const fs::path work = fs::temp_directory_path() / ("qv-bench-launcher-" + std::to_string(::getpid()));
  fs::create_directories(work / "bin");
  std::ofstream(work / "bin" / "xdg-open") << "#!/bin/sh\nexit 0\n";
  ::chmod((work / "bin" / "xdg-open").c_str(), 0755);
  const auto env = environment(work.string(), (work / "bin").string() + ":" + std::getenv("PATH"));

  std::vector<double> server, window, launcherProbe;
  for (int run = 0; run < runs; ++run) {
    // The reference: the server command, exec to first answered probe.
    int port = freePort();
    auto start = Clock::now();
    pid_t pid = spawn({app, "-p", std::to_string(port), "--mock", "server"}, env);
    while (!request(port, "PUT", "I am alive")) {
      if (msSince(start) > 10000) fail("the server did not answer");
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    server.push_back(msSince(start));
    request(port, "DELETE", "");
    ::waitpid(pid, nullptr, 0);

    // The launcher: its window mapped, and its server's first answered probe.
    port = freePort();
    while (XPending(display)) {
      XEvent discarded;
      XNextEvent(display, &discarded);
    }
    start = Clock::now();
    pid = spawn({app, "-p", std::to_string(port), "--mock"}, env);
    double shown = -1, probed = -1;
    while (shown < 0 || probed < 0) {
      if (msSince(start) > 10000) fail("the launcher did not show its window and answer");
      while (shown < 0 && XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify) shown = msSince(start);
      }
      if (probed < 0 && request(port, "PUT", "I am alive")) probed = msSince(start);
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    window.push_back(shown);
    launcherProbe.push_back(probed);
    ::kill(pid, SIGINT);
    ::waitpid(pid, nullptr, 0);
  }
  fs::remove_all(work);

  const auto line = [](const char* what, const std::vector<double>& v) {
    std::printf("%-46s", what);
    for (double x : v) std::printf(" %6.1f", x);
    std::printf("   median %6.1f ms\n", median(v));
  };
  line("server command: exec to first answered probe", server);
  line("launcher: exec to window shown", window);
  line("launcher: exec to first answered probe", launcherProbe);
  std::printf(
      "ratios to the server command's first probe (medians): window shown %.2f, launcher's probe %.2f\n",
      median(window) / median(server), median(launcherProbe) / median(server));
}
