// QuolvarApp without a command word on a display: the window, the browser, and the ways to end.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "tests/e2e/app_process.hpp"
#include "tests/support/fake_browser.hpp"
#include "tests/support/held_port.hpp"
#include "tests/support/virtual_display.hpp"
#include "tests/support/x_client.hpp"

namespace {

using namespace std::chrono_literals;
using qv::e2e::AppTree;
using qv::e2e::SpawnedApp;

constexpr const char* kTitle = "Quolvar Web Application";
const std::string kFreed = "DEBUG:QVDB:Quolvar instance with serial = 1001c1 freed succesfully";

class LauncherProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_DISPLAY();
    client_ = std::make_unique<qv::testing::XClient>();
    browser_ = std::make_unique<qv::testing::FakeBrowser>(tree_.dir() / "bin");
  }

  // The launcher on the port, in mocking mode with debug logging.
  void launch(int port) {
    port_ = port;
    app_ = std::make_unique<SpawnedApp>(
        tree_, std::vector<std::string>{"-p", std::to_string(port), "--mock", "--debug"},
        std::vector<std::string>{"PATH=" + browser_->path()});
  }
  // Connects an instrument through the launcher's server.
  void connectInstrument() {
    const auto r =
        qv::http::request("POST", "127.0.0.1", port_, "/rpc/",
                          R"({"method": "createQuolvar", "params": {"args": ["1001c1"], "kwargs": {}}})",
                          "application/json", 10s);
    ASSERT_EQ(r.status, 200) << r.body;
  }
  std::string address() const { return "http://localhost:" + std::to_string(port_); }

  AppTree tree_;
  std::unique_ptr<qv::testing::XClient> client_;
  std::unique_ptr<qv::testing::FakeBrowser> browser_;
  std::unique_ptr<SpawnedApp> app_;
  int port_ = 0;
};

TEST_F(LauncherProcessTest, TheWindowShowsTheBrowserOpensOnceServingAndClosingTheWindowFreesAll) {
  launch(qv::testing::freePort());
  const auto window = client_->waitForWindow(kTitle, 15s);
  ASSERT_TRUE(window) << app_->errors();
  EXPECT_EQ(browser_->waitOpened(1, 10s), std::vector<std::string>{address() + "\tI am alive"});
  connectInstrument();

  client_->sendClose(*window);  // as the window manager's close control does
  ASSERT_EQ(app_->waitExit(10s), 0) << app_->errors();
  const std::string log = app_->errors();
  EXPECT_NE(log.find("INFO:InitHandler:Stopping server..."), std::string::npos) << log;
  EXPECT_NE(log.find(kFreed), std::string::npos) << log;
  EXPECT_NE(app_->output().find("Running main loop\n"), std::string::npos);
  EXPECT_EQ(browser_->opened().size(), 1u);
}

// Ctrl-C, a stop by the system (kill, a shutdown) and a closed terminal end it alike.
TEST_F(LauncherProcessTest, CtrlCPrintsTheInterruptThenStopsTheServerAndEndsWithZero) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    browser_ = std::make_unique<qv::testing::FakeBrowser>(tree_.dir() / ("bin" + std::to_string(signal)));
    launch(qv::testing::freePort());
    ASSERT_TRUE(client_->waitForWindow(kTitle, 15s)) << app_->errors();
    ASSERT_EQ(browser_->waitOpened(1, 10s).size(), 1u);
    connectInstrument();
    app_->signal(signal);
    ASSERT_EQ(app_->waitExit(10s), 0) << signal << app_->errors();
    EXPECT_NE(app_->output().find("KeyboardInterrupt (ID: " + std::to_string(signal) +
                                  ") has been caught. Cleaning up...\n"),
              std::string::npos)
        << app_->output();
    EXPECT_NE(app_->errors().find(kFreed), std::string::npos) << signal << app_->errors();
    // The next launch must not find this one's window.
    for (auto deadline = std::chrono::steady_clock::now() + 10s; client_->findWindow(kTitle);) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << signal;
      std::this_thread::sleep_for(5ms);  // polling interval
    }
  }
}

TEST_F(LauncherProcessTest, AServerThatCannotListenLeavesTheWindowOpenWithoutABrowser) {
  qv::testing::HeldPort taken(qv::testing::HeldPort::Bound);  // the launcher's probe finds nothing there
  launch(taken.port());
  const auto window = client_->waitForWindow(kTitle, 15s);
  ASSERT_TRUE(window) << app_->errors();
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       app_->errors().find("Address already in use") == std::string::npos;) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << app_->errors();
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_FALSE(app_->waitExit(300ms)) << "the window stays open";
  EXPECT_TRUE(client_->findWindow(kTitle));
  client_->sendClose(*window);
  EXPECT_EQ(app_->waitExit(10s), 1) << "a server that never ran is no success";
  EXPECT_TRUE(browser_->opened().empty());
}

}  // namespace
