#pragma once
// Process-test helpers: a copy of the program beside a front-end folder of our own, the real
// QuolvarApp started on a free port, and plain HTTP against it.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "webapp/http/client.hpp"

namespace qv::e2e {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A folder holding the program (linked, not copied, where the file system allows), its
// instrument library and a "www" with the build's front-end plus test files; beside it "www2"
// and "outside.txt" hold "secret" texts that must never be served.
class AppTree {
 public:
  AppTree();
  ~AppTree();
  std::filesystem::path program() const { return dir_ / "QuolvarApp"; }
  std::filesystem::path www() const { return dir_ / "www"; }
  std::filesystem::path dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

// A port nobody listens on at the moment of asking.
int freePort();

// The tree's program started with these arguments, a home folder of the tree's own, standard
// input from /dev/null and the two output streams in files. extraEnv ("NAME=value") replaces or
// adds variables. Killed when dropped while it still runs.
class SpawnedApp {
 public:
  SpawnedApp(const AppTree& tree, const std::vector<std::string>& args,
             const std::vector<std::string>& extraEnv = {});
  ~SpawnedApp();
  SpawnedApp(const SpawnedApp&) = delete;
  SpawnedApp& operator=(const SpawnedApp&) = delete;

  // Sends the interrupt signal, as Ctrl-C in a terminal does.
  void interrupt();
  void signal(int number);
  // Ends it at once (SIGKILL), as a crash or a power cut would, and waits for it.
  void kill();
  // The exit status once the process has ended within the time, else nullopt.
  std::optional<int> waitExit(std::chrono::milliseconds within);
  std::string output() const;  // standard output so far
  std::string errors() const;  // standard error so far

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path out_, err_;
};

struct RunResult {
  int status = -1;
  std::string out, err;
};
// Runs the program to its end (killed and reported after `within`).
RunResult runApp(const AppTree& tree, const std::vector<std::string>& args,
                 std::chrono::milliseconds within = std::chrono::seconds(20),
                 const std::vector<std::string>& extraEnv = {});

class AppProcess {
 public:
  // Starts `<program> -p <port> <options...> server` and waits until it answers the alive probe.
  // extraEnv ("NAME=value") as for SpawnedApp.
  AppProcess(const AppTree& tree, std::vector<std::string> options = {"--mock"},
             std::vector<std::string> extraEnv = {});

  int port() const { return port_; }
  void interrupt() { app_->interrupt(); }
  void signal(int number) { app_->signal(number); }
  void kill() { app_->kill(); }
  std::optional<int> waitExit(std::chrono::milliseconds within) { return app_->waitExit(within); }
  std::string output() const { return app_->output(); }
  std::string errors() const { return app_->errors(); }

  http::HttpReply call(const std::string& method, const std::string& target, const std::string& body = "",
                       const Headers& headers = {}) const;
  // An RPC envelope posted as JSON.
  http::HttpReply rpc(const std::string& target, const std::string& envelope) const;

 private:
  // Starts the program on a free port; false when it ended before answering.
  bool launch(const AppTree& tree, const std::vector<std::string>& options,
              const std::vector<std::string>& env);
  bool answersProbe() const;

  int port_ = 0;
  std::unique_ptr<SpawnedApp> app_;
};

// A listening socket on a free port that answers nothing (it never accepts).
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  int port() const { return port_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A raw TCP connection, for what a well-behaved client would not send.
class RawConnection {
 public:
  // To 127.0.0.1 from `from` (a loopback address, another client to the server) or any address.
  explicit RawConnection(int port, const char* from = nullptr);
  ~RawConnection();
  void send(std::string_view bytes);
  // Reads until `count` complete HTTP replies arrived (Content-Length bodies) or the peer closed.
  std::string readReplies(int count, std::chrono::milliseconds within);
  // True when the peer closed the connection within the time.
  bool closedByPeer(std::chrono::milliseconds within);

 private:
  int fd_ = -1;
};

}  // namespace qv::e2e
