#pragma once
// Process-test helpers: a copy of the program beside a front-end folder of our own, the real
// QuolvarApp started on a free port, and plain HTTP against it.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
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

// Starts the tree's program with these arguments, a home folder of the tree's own, standard
// input from /dev/null and the two output streams to the files.
pid_t spawnApp(const AppTree& tree, const std::vector<std::string>& args, const std::filesystem::path& out,
               const std::filesystem::path& err, const std::vector<std::string>& extraEnv = {});

struct RunResult {
  int status = -1;
  std::string out, err;
};
// Runs the program to its end (killed and reported after `within`).
RunResult runApp(const AppTree& tree, const std::vector<std::string>& args,
                 std::chrono::milliseconds within = std::chrono::seconds(20));

class AppProcess {
 public:
  // Starts `<program> -p <port> <options...> server` and waits until it answers the alive probe.
  AppProcess(const AppTree& tree, std::vector<std::string> options = {"--mock"});
  ~AppProcess();
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  int port() const { return port_; }
  // Sends the interrupt signal, as Ctrl-C in a terminal does.
  void interrupt();
  // The exit status once the process has ended within the time, else nullopt.
  std::optional<int> waitExit(std::chrono::milliseconds within);
  std::string output() const;  // standard output so far
  std::string errors() const;  // standard error so far

  http::HttpReply call(const std::string& method, const std::string& target, const std::string& body = "",
                       const Headers& headers = {}) const;
  // An RPC envelope posted as JSON.
  http::HttpReply rpc(const std::string& target, const std::string& envelope) const;

 private:
  // Starts the program on a free port; false when it ended before answering.
  bool launch(const AppTree& tree, const std::vector<std::string>& options);
  bool answersProbe() const;

  int port_ = 0;
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path out_, err_;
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
  explicit RawConnection(int port);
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
