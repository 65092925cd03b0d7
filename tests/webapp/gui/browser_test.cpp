#include "webapp/gui/browser.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "core/errors.hpp"
#include "tests/support/fake_browser.hpp"
#include "webapp/gui/launcher.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv::testing::FakeBrowser;

// A folder of its own per test, and PATH set to the given value for the test's length.
class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qv-browser-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    oldPath_ = std::getenv("PATH");
  }
  void TearDown() override {
    ::setenv("PATH", oldPath_.c_str(), 1);
    fs::remove_all(dir_);
  }
  void usePath(const std::string& path) { ::setenv("PATH", path.c_str(), 1); }

  fs::path dir_;
  std::string oldPath_;
};

TEST_F(BrowserTest, TheAddressIsTheOpenersOneArgumentAndNoShellReadsIt) {
  FakeBrowser browser(dir_ / "bin");
  usePath(browser.path());
  const std::string address = "http://localhost:1/$(touch " + (dir_ / "ran").string() + ");x y";
  ASSERT_TRUE(qv::gui::openBrowser(address));
  const auto opened = browser.waitOpened(1, 10s);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].substr(0, opened[0].find('\t')), address);
  EXPECT_FALSE(fs::exists(dir_ / "ran")) << "the address was read by a shell";
}

TEST_F(BrowserTest, DebiansSensibleBrowserWhenXdgOpenIsMissing) {
  FakeBrowser browser(dir_ / "bin", "sensible-browser");
  usePath((dir_ / "bin").string());
  ASSERT_TRUE(qv::gui::openBrowser("http://localhost:2"));
  ASSERT_EQ(browser.waitOpened(1, 10s).size(), 1u);
}

TEST_F(BrowserTest, NoOpenerAndNoHttpAddress) {
  fs::create_directories(dir_ / "empty");
  usePath((dir_ / "empty").string());
  EXPECT_FALSE(qv::gui::openBrowser("http://localhost:3"));
  EXPECT_THROW(qv::gui::openBrowser("-x http://localhost:3"), qv::ValueError);
  EXPECT_THROW(qv::gui::openBrowser("file:///etc/passwd"), qv::ValueError);
}

TEST(LauncherPort, OneToSixtyFiveThousandFiveHundredThirtyFive) {
  struct Case {
    const char* text;
    int port;
  };
  for (const Case& c : {Case{"1", 1}, Case{"9000", 9000}, Case{" 50120 ", 50120}, Case{"65535", 65535}})
    EXPECT_EQ(qv::gui::launcherPort(c.text), c.port) << c.text;
  for (const char* bad : {"0", "65536", "-1", "", "80.0", "80;x", "localhost"})
    EXPECT_THROW(qv::gui::launcherPort(bad), qv::ValueError) << bad;
}

TEST(LauncherAddress, LocalhostUnlessTheServerListensWhereItDoesNotLead) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "http://localhost:9000"},
      {"0.0.0.0", "http://localhost:9000"},
      {"::", "http://localhost:9000"},
      {"127.0.0.1", "http://localhost:9000"},
      {"::1", "http://localhost:9000"},
      {"127.0.0.2", "http://127.0.0.2:9000"},
      {"192.168.1.5", "http://192.168.1.5:9000"},
      {"fe80::1", "http://[fe80::1]:9000"},
  };
  for (const auto& [listen, address] : cases)
    EXPECT_EQ(qv::gui::localAddress(9000, listen), address) << listen;
}

}  // namespace
