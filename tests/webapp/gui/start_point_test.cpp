#include "webapp/gui/start_point.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "core/log.hpp"
#include "library/loader.hpp"
#include "tests/support/fake_browser.hpp"
#include "tests/support/held_port.hpp"
#include "webapp/http/client.hpp"
#include "webapp/server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv::gui::QuolvarAppStartPoint;
using State = qv::web::ServerThread::State;
using qv::testing::freePort;
using qv::testing::HeldPort;

// Stands in for the window: keeps what it was given and told.
struct FakeView : qv::gui::LauncherView {
  qv::gui::ViewTexts texts;
  qv::gui::ViewActions actions;
  std::vector<std::string> statuses;
  bool shown = false, quitted = false;

  void show() override { shown = true; }
  void setStatus(const std::string& text) override { statuses.push_back(text); }
  bool wait(double) override { return !quitted; }
  void quit() override { quitted = true; }
};

class StartPointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qv-start-point-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    browser_ = std::make_unique<qv::testing::FakeBrowser>(dir_);
    oldPath_ = std::getenv("PATH");
    ::setenv("PATH", browser_->path().c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", oldPath_.c_str(), 1);
    fs::remove_all(dir_);
  }

  std::unique_ptr<QuolvarAppStartPoint> makeApp(int port, const std::string& token = "") {
    qv::web::NetworkAccess access;
    access.token = token;
    auto app = std::make_unique<QuolvarAppStartPoint>(
        port, qv::gui::LaunchSettings{true, false, access},
        [this](const qv::gui::ViewTexts& texts, const qv::gui::ViewActions& actions) {
          auto view = std::make_unique<FakeView>();
          view->texts = texts;
          view->actions = actions;
          view_ = view.get();
          return view;
        });
    return app;
  }

  // Polls the launcher until the condition holds (10 s at most).
  template <class Condition>
  bool pollUntil(QuolvarAppStartPoint& app, Condition done) {
    for (auto deadline = std::chrono::steady_clock::now() + 10s; !done();) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      app.poll();
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  fs::path dir_;
  std::string oldPath_;
  std::unique_ptr<qv::testing::FakeBrowser> browser_;
  FakeView* view_ = nullptr;
};

TEST_F(StartPointTest, TheWindowGetsItsTextsAndTheBrowserOpensOnceTheServerListens) {
  const int port = freePort();
  auto app = makeApp(port);
  app->startServer();
  app->initialize();
  ASSERT_NE(view_, nullptr);
  EXPECT_TRUE(view_->shown);
  EXPECT_EQ(view_->texts.title, "Quolvar Web Application");
  EXPECT_EQ(view_->texts.status, "The server is running on");
  EXPECT_EQ(view_->texts.address, "http://localhost:" + std::to_string(port));
  EXPECT_EQ(view_->texts.version, "Server version: " + qv::lib::instrumentLibrary().getVersion() + " ");

  ASSERT_TRUE(pollUntil(*app, [&] { return !browser_->opened().empty(); }));
  for (int i = 0; i < 5; ++i) app->poll();
  const auto opened = browser_->waitOpened(2, 300ms);
  ASSERT_EQ(opened.size(), 1u) << "the browser opens once";
  EXPECT_EQ(opened[0], "http://localhost:" + std::to_string(port) + "\tI am alive")
      << "opened before the server listened";
  EXPECT_TRUE(view_->statuses.empty());

  view_->actions.openClient();  // the button and the address label
  EXPECT_EQ(browser_->waitOpened(2, 10s).size(), 2u);
  EXPECT_EQ(app->stopServer(1s), 0);
  EXPECT_EQ(app->serverThread().state(), State::Stopped);
}

TEST_F(StartPointTest, WithATokenTheBrowserGetsItAndTheStopCarriesIt) {
  const int port = freePort();
  auto app = makeApp(port, "window-token");
  app->startServer();
  app->initialize();
  EXPECT_EQ(view_->texts.address, "http://localhost:" + std::to_string(port))
      << "the window does not show it";
  ASSERT_TRUE(pollUntil(*app, [&] { return !browser_->opened().empty(); }));
  EXPECT_EQ(browser_->waitOpened(1, 10s).at(0),
            "http://localhost:" + std::to_string(port) + "/?token=window-token\tI am alive");
  EXPECT_EQ(app->stopServer(10s), 0);
  EXPECT_EQ(app->serverThread().state(), State::Stopped);
}

TEST_F(StartPointTest, AServerThatCannotStartIsShownAndNoBrowserOpens) {
  HeldPort taken(HeldPort::Bound);
  auto app = makeApp(taken.port());
  app->startServer();
  app->initialize();
  ASSERT_TRUE(pollUntil(*app, [&] { return !view_->statuses.empty(); }));
  EXPECT_EQ(view_->statuses,
            std::vector<std::string>{"The server failed: [Errno 98] Address already in use"});
  for (int i = 0; i < 5; ++i) app->poll();
  EXPECT_EQ(view_->statuses.size(), 1u);
  EXPECT_TRUE(browser_->opened().empty());
  EXPECT_EQ(app->stopServer(1s), 1) << "a failed server is not a success";
}

TEST_F(StartPointTest, AServerStoppedFromOutsideIsShown) {
  auto app = makeApp(freePort());
  app->startServer();
  app->initialize();
  ASSERT_EQ(app->serverThread().waitUntilStarted(10s), State::Listening);
  ASSERT_TRUE(qv::web::stop(app->serverThread().port()));
  ASSERT_TRUE(pollUntil(*app, [&] { return !view_->statuses.empty(); }));
  EXPECT_EQ(view_->statuses, std::vector<std::string>{"The server has stopped"});
  EXPECT_EQ(app->stopServer(1s), 0);
}

TEST_F(StartPointTest, TheInterruptSignalIsTakenByTheLoopWhichQuits) {
  auto app = makeApp(freePort());
  app->startServer();  // catches the interrupt from here on
  app->initialize();
  ::testing::internal::CaptureStdout();
  std::raise(SIGINT);
  app->mainloop();  // returns: the fake window reports itself closed once told to quit
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(view_->quitted);
  EXPECT_NE(out.find("Running main loop\n"), std::string::npos) << out;
  EXPECT_NE(out.find("KeyboardInterrupt (ID: 2) has been caught. Cleaning up...\n"), std::string::npos)
      << out;
  EXPECT_EQ(app->stopServer(qv::web::ServerThread::kLongestJoin), 0);
}

TEST_F(StartPointTest, CloseServerFreesTheInstrumentsAndEndsTheProcessWithZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        qv::configureLogging(qv::DEBUG);
        auto app = makeApp(freePort());
        app->startServer();
        app->initialize();
        if (app->serverThread().waitUntilStarted(10s) != State::Listening) std::_Exit(3);
        const auto created =
            qv::http::request("POST", "127.0.0.1", app->serverThread().port(), "/rpc/",
                              R"({"method": "createQuolvar", "params": {"args": ["1001c1"], "kwargs": {}}})",
                              "application/json", 10s);
        if (created.status != 200) std::_Exit(4);
        view_->actions.closeServer();  // as the button does
      },
      ::testing::ExitedWithCode(0), "Quolvar instance with serial = 1001c1 freed succesfully");
}

// Whatever the stop met (here a server that could not start, as its port was taken), the button
// ends the program with 0 once its wait is over.
TEST_F(StartPointTest, CloseServerEndsWithZeroWhateverTheStopMet) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  qv::testing::HeldPort held(qv::testing::HeldPort::Listening);
  EXPECT_EXIT(
      {
        auto app = makeApp(held.port());
        app->startServer();
        app->initialize();
        if (app->serverThread().waitUntilStarted(10s) != State::Failed) std::_Exit(3);
        view_->actions.closeServer();
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
