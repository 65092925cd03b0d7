// The module-level probe and stop, as the command line and the launcher use them, against the
// real program and against listeners that are not this system.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/errors.hpp"
#include "tests/e2e/app_process.hpp"
#include "webapp/server.hpp"

namespace qv::e2e {
namespace {

using namespace std::chrono_literals;

// Accepts connections and answers every request with a fixed HTTP reply.
class OtherProgram {
 public:
  explicit OtherProgram(std::string body) : body_(std::move(body)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~OtherProgram() {
    ::shutdown(listener_.fd(), SHUT_RDWR);
    thread_.join();
  }
  int port() const { return listener_.port(); }

 private:
  void serve() {
    while (true) {
      const int fd = ::accept(listener_.fd(), nullptr, nullptr);
      if (fd < 0) return;
      char buffer[4096];
      (void)::recv(fd, buffer, sizeof buffer, 0);
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) +
                                "\r\nConnection: close\r\n\r\n" + body_;
      (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(fd);
    }
  }
  SilentListener listener_;
  std::string body_;
  std::thread thread_;
};

TEST(ServerProbe, TellsThisSystemFromOthers) {
  AppTree tree;
  AppProcess app(tree);
  EXPECT_TRUE(web::portIsOpen(app.port()));
  EXPECT_TRUE(web::isRunning(app.port()));
  EXPECT_TRUE(web::isRunning(std::to_string(app.port())));

  OtherProgram other("I am alive, too");
  EXPECT_TRUE(web::portIsOpen(other.port()));
  EXPECT_FALSE(web::isRunning(other.port()));

  SilentListener silent;  // accepts at the TCP level, never answers
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(web::isRunning(silent.port()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "the probe gives up after 0.2 s";

  EXPECT_FALSE(web::portIsOpen(freePort()));
  EXPECT_FALSE(web::isRunning(freePort()));
}

TEST(ServerProbe, StopEndsTheServer) {
  AppTree tree;
  AppProcess app(tree);
  EXPECT_TRUE(web::stop(app.port()));
  EXPECT_EQ(app.waitExit(5s), std::optional<int>(0));
  EXPECT_FALSE(web::isRunning(app.port()));
  EXPECT_THROW(web::stop(app.port()), ConnectionError) << "nothing listens any more";
}

// Runs the program under a host name no name service knows, in a namespace of its own;
// nullopt where namespaces are not allowed.
std::optional<RunResult> runUnderUnknownHostName(const AppTree& tree, const std::string& args) {
  const std::string out = (tree.dir() / "unknown-host.txt").string();
  const std::string command = "unshare --uts sh -c 'hostname qv-unknown-host-name-7f3a && exec " +
                              tree.program().string() + " " + args + "' >" + out + " 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.find("unshare failed") != std::string::npos || text.find("hostname:") != std::string::npos)
    return std::nullopt;
  return RunResult{WIFEXITED(status) ? WEXITSTATUS(status) : -1, text, text};
}

TEST(ServerProbe, AHostNameWithoutAddressIsReachedAtTheLoopbackAddress) {
  AppTree tree;
  // The clients below name the server by their namespace's host name, which on one machine is
  // the server's own.
  AppProcess app(tree, {"--mock", "--allow-host", "qv-unknown-host-name-7f3a"});
  const std::string port = std::to_string(app.port());
  const auto second = runUnderUnknownHostName(tree, "-p " + port + " --mock server");
  if (!second) GTEST_SKIP() << "no namespaces for a host name of the test's own here";
  EXPECT_EQ(second->status, 1);
  EXPECT_NE(second->err.find("There is already a program using port '" + port + "'"), std::string::npos)
      << "the probe did not find the server: " << second->err;
  const auto stop = runUnderUnknownHostName(tree, "-p " + port + " server -k");
  EXPECT_EQ(stop->status, 0) << stop->err;
  EXPECT_EQ(app.waitExit(5s), std::optional<int>(0));
}

TEST(ServerProbe, StopGivesUpOnASilentPort) {
  SilentListener silent;
  ::testing::internal::CaptureStdout();
  const bool answered = web::stop(silent.port());
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(answered);
  EXPECT_TRUE(printed.starts_with("Timeout.\nError:  ")) << printed;
}

}  // namespace
}  // namespace qv::e2e
