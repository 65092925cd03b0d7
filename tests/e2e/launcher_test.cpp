// QuolvarApp without a command word where no window is needed or none can be made.
#include <gtest/gtest.h>

#include <thread>

#include "tests/e2e/app_process.hpp"
#include "tests/support/fake_browser.hpp"
#include "tests/support/held_port.hpp"

namespace {

using namespace std::chrono_literals;
using qv::e2e::AppProcess;
using qv::e2e::AppTree;
using qv::e2e::freePort;
using qv::e2e::runApp;
using qv::e2e::SpawnedApp;

// No display: a launcher that tried to open its window would fail.
std::vector<std::string> headless(const qv::testing::FakeBrowser& browser) {
  return {"DISPLAY=", "PATH=" + browser.path()};
}

TEST(Launcher, APortServedByThisSystemOnlyOpensTheBrowserThereAndEndsWithZero) {
  AppTree tree;
  qv::testing::FakeBrowser browser(tree.dir() / "bin");
  AppProcess server(tree);
  const std::string port = std::to_string(server.port());
  const auto begin = std::chrono::steady_clock::now();
  const auto r = runApp(tree, {"-p", port, "--debug"}, 10s, headless(browser));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
  EXPECT_NE(
      r.err.find("DEBUG:qv-gui:Opening browser for the current opened server on http://localhost:" + port),
      std::string::npos)
      << r.err;
  EXPECT_EQ(browser.waitOpened(1, 10s),
            std::vector<std::string>{"http://localhost:" + port + "\tI am alive"});
  EXPECT_EQ(server.call("PUT", "/").body, "I am alive") << "the running server is left alone";
}

// Given on the command line, or found where this user's server left it (also when the launcher
// was asked to make a token of its own, which the running server would refuse).
TEST(Launcher, TheBrowserIsOpenedWithTheServersAccessToken) {
  AppTree tree;
  AppProcess server(tree, {"--mock", "--token", "lab-token-0123456789"});
  const std::string port = std::to_string(server.port());
  int launch = 0;
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--token", "lab-token-0123456789"}, {}, {"--token", "auto"}}) {
    qv::testing::FakeBrowser browser(tree.dir() / ("bin" + std::to_string(++launch)));  // a record each
    std::vector<std::string> args = {"-p", port};
    args.insert(args.end(), options.begin(), options.end());
    const auto r = runApp(tree, args, 10s, headless(browser));
    EXPECT_EQ(r.status, 0) << r.err;
    const auto opened = browser.waitOpened(1, 10s);
    ASSERT_EQ(opened.size(), 1u) << options.size();
    EXPECT_EQ(opened[0].substr(0, opened[0].find('\t')),
              "http://localhost:" + port + "/?token=lab-token-0123456789")
        << options.size();
  }
  // That address is the page itself.
  EXPECT_EQ(server.call("GET", "/?token=lab-token-0123456789").status, 200);
}

TEST(Launcher, AServerListeningOnOneAddressIsOpenedThere) {
  AppTree tree;
  qv::testing::FakeBrowser browser(tree.dir() / "bin");
  const std::string port = std::to_string(freePort());
  SpawnedApp server(tree, {"-p", port, "--mock", "--listen", "127.0.0.2", "server"});
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (!qv::http::tcpConnects("127.0.0.2", std::stoi(port), 100ms)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << server.errors();
    std::this_thread::sleep_for(10ms);  // polling interval
  }
  const auto r = runApp(tree, {"-p", port, "--listen", "127.0.0.2"}, 10s, headless(browser));
  EXPECT_EQ(r.status, 0) << r.err;
  // localhost leads nowhere here; the fake browser's probe of the address shows it reaches the server.
  EXPECT_EQ(browser.waitOpened(1, 10s),
            std::vector<std::string>{"http://127.0.0.2:" + port + "\tI am alive"});
}

TEST(Launcher, APortHeldByAnotherProgramAlsoOnlyOpensTheBrowser) {
  AppTree tree;
  qv::testing::FakeBrowser browser(tree.dir() / "bin");
  qv::testing::HeldPort other(qv::testing::HeldPort::Listening);
  const std::string port = std::to_string(other.port());
  const auto r = runApp(tree, {"-p", port}, 10s, headless(browser));
  EXPECT_EQ(r.status, 0) << r.err;
  const auto opened = browser.waitOpened(1, 10s);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].substr(0, opened[0].find('\t')), "http://localhost:" + port);
}

TEST(Launcher, WithoutADisplayTheServerIsStoppedAndTheFailureReported) {
  AppTree tree;
  qv::testing::FakeBrowser browser(tree.dir() / "bin");
  const int port = qv::testing::freePort();
  const auto r =
      runApp(tree, {"-p", std::to_string(port), "--mock", "--log", "INFO"}, 20s, headless(browser));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("The launcher window cannot be shown: Can't open display: DISPLAY is not set"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("QuolvarApp server"), std::string::npos) << "the way to serve without a window";
  EXPECT_FALSE(qv::http::tcpConnects("127.0.0.1", port, 1s)) << "the server was left running";
}

TEST(Launcher, APortOutsideOneTo65535IsRefusedBeforeAnythingStarts) {
  AppTree tree;
  qv::testing::FakeBrowser browser(tree.dir() / "bin");
  for (const char* port : {"0", "65536", "-1", "80;touch x", "http"}) {
    const auto r = runApp(tree, {"-p", port}, 10s, headless(browser));
    EXPECT_EQ(r.status, 1) << port;
    EXPECT_NE(r.err.find("ValueError"), std::string::npos) << port << ": " << r.err;
  }
  EXPECT_TRUE(browser.opened().empty());
}

}  // namespace
