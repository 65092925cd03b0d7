#include "webapp/gui/window/launcher_window.hpp"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Menu_Bar.H>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/support/virtual_display.hpp"
#include "tests/support/x_client.hpp"
#include "webapp/gui/window/link_label.hpp"
#include "webapp/gui/window/style.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv::gui::LauncherWindow;
using qv::testing::XClient;

const qv::gui::ViewTexts kTexts{"Quolvar Web Application", "The server is running on",
                                "http://localhost:50123", "Server version: 1.0.0-0-gstandin "};

Fl_Widget* byLabel(Fl_Group& group, const std::string& text) {
  for (int i = 0; i < group.children(); ++i)
    if (group.child(i)->label() && text == group.child(i)->label()) return group.child(i);
  return nullptr;
}

class LauncherWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_DISPLAY();
    client_ = std::make_unique<XClient>();
    window_ = std::make_unique<LauncherWindow>(
        kTexts, qv::gui::ViewActions{[this] { ++opened_; }, [this] { ++closed_; }});
    window_->show();
    ASSERT_TRUE(pumpUntil([&] { return client_->findWindow(kTexts.title).has_value(); }));
    id_ = *client_->findWindow(kTexts.title);
  }
  void TearDown() override {
    window_.reset();
    Fl::flush();  // the window is gone before the next test looks for its own
  }

  // Handles window events until the condition holds (10 s at most).
  template <class Condition>
  bool pumpUntil(Condition done) {
    for (auto deadline = std::chrono::steady_clock::now() + 10s; !done();) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Fl::wait(0.01);
    }
    return true;
  }
  void clickOn(Fl_Widget& widget, unsigned button) {
    client_->click(id_, widget.x() + widget.w() / 2, widget.y() + widget.h() / 2, button);
  }
  Fl_Widget& widget(const std::string& text) {
    Fl_Widget* found = byLabel(window_->window(), text);
    if (!found) throw std::runtime_error("no widget labelled " + text);
    return *found;
  }

  std::unique_ptr<XClient> client_;
  std::unique_ptr<LauncherWindow> window_;
  XClient::WindowId id_ = 0;
  int opened_ = 0, closed_ = 0;
};

TEST_F(LauncherWindowTest, FourRowsWithTheirTextsColoursAndFont) {
  Fl_Double_Window& window = window_->window();
  EXPECT_STREQ(window.label(), "Quolvar Web Application");
  EXPECT_EQ(window.color(), qv::gui::colorFromHex("#ffffff"));

  Fl_Widget& status = widget("The server is running on");
  Fl_Widget& address = widget("http://localhost:50123");
  Fl_Widget& open = widget("Open client");
  Fl_Widget& close = widget("Close Server");
  Fl_Widget& version = widget("Server version: 1.0.0-0-gstandin ");
  EXPECT_NE(dynamic_cast<qv::gui::LinkLabel*>(&address), nullptr) << "the address acts as a link";
  for (Fl_Widget* w : {&status, &address, &open, &close, &version}) {
    EXPECT_EQ(w->labelfont(), qv::gui::labelFont()) << w->label();
    EXPECT_EQ(w->labelsize(), 13) << w->label();
  }
  for (Fl_Widget* w : {&status, &version}) {
    EXPECT_EQ(w->labelcolor(), FL_BLACK) << w->label();
    EXPECT_EQ(w->color(), qv::gui::colorFromHex("#ffffff")) << w->label();
  }
  EXPECT_EQ(address.labelcolor(), qv::gui::colorFromHex("#0000ff"));
  for (Fl_Widget* w : {&open, &close}) {
    EXPECT_EQ(w->color(), qv::gui::colorFromHex("#cacaca")) << w->label();
    EXPECT_EQ(w->labelcolor(), FL_BLACK) << w->label();
    EXPECT_GE(w->w(), 10 * 7) << "ten characters wide";
  }
  // Top to bottom: status, address, the buttons side by side, the version; all on the window.
  EXPECT_LT(status.y() + status.h(), address.y());
  EXPECT_LT(address.y() + address.h(), open.y());
  EXPECT_EQ(open.y(), close.y());
  EXPECT_LT(open.x() + open.w(), close.x());
  EXPECT_LT(open.y() + open.h(), version.y());
  EXPECT_LE(version.y() + version.h(), window.h());
  for (Fl_Widget* w : {&status, &address, &version}) EXPECT_GE(w->x(), 100) << w->label();

  Fl_Menu_Bar& menu = window_->menuBar();
  EXPECT_EQ(menu.parent(), &window);
  EXPECT_EQ(menu.y(), 0);
  EXPECT_LE(menu.size(), 1) << "an empty menu bar";
}

TEST_F(LauncherWindowTest, CentredOnTheScreenAndNotResizable) {
  const XClient::Geometry g = client_->geometry(id_);
  EXPECT_NEAR(g.x, (client_->screenWidth() - g.width) / 2, 1);
  EXPECT_NEAR(g.y, (client_->screenHeight() - g.height) / 2, 1);
  const XClient::SizeHints hints = client_->sizeHints(id_);
  ASSERT_TRUE(hints.hasMin && hints.hasMax);
  EXPECT_EQ(hints.minWidth, g.width);
  EXPECT_EQ(hints.maxWidth, g.width);
  EXPECT_EQ(hints.minHeight, g.height);
  EXPECT_EQ(hints.maxHeight, g.height);
}

TEST_F(LauncherWindowTest, TheAddressAndTheButtonsRunTheirActionsOnAClick) {
  clickOn(widget("http://localhost:50123"), 3);  // another mouse button does nothing
  clickOn(widget("http://localhost:50123"), 1);
  ASSERT_TRUE(pumpUntil([&] { return opened_ == 1; }));
  clickOn(widget("Open client"), 1);
  ASSERT_TRUE(pumpUntil([&] { return opened_ == 2; }));
  clickOn(widget("Close Server"), 1);
  ASSERT_TRUE(pumpUntil([&] { return closed_ == 1; }));
  EXPECT_EQ(opened_, 2);
  EXPECT_TRUE(window_->wait(0)) << "the window stays until the action ends the process";
}

TEST_F(LauncherWindowTest, EscapeKeepsTheWindowAndTheCloseControlClosesIt) {
  client_->key(id_, "Escape");
  for (int i = 0; i < 20; ++i) Fl::wait(0.01);
  EXPECT_TRUE(window_->wait(0)) << "Escape would end the server";
  client_->sendClose(id_);
  ASSERT_TRUE(pumpUntil([&] { return !window_->wait(0); }));
  EXPECT_EQ(closed_, 0) << "the close control ends the loop; the launcher then stops the server";
}

TEST_F(LauncherWindowTest, ALongerStatusWidensTheWindowWhichStaysCentredAndFixed) {
  const int before = client_->geometry(id_).width;
  const std::string failure =
      "The server failed: [Errno 98] Address already in use, and more words to be long";
  window_->setStatus(failure);
  Fl_Widget& status = widget(failure);
  ASSERT_TRUE(pumpUntil([&] { return client_->geometry(id_).width > before; }));
  const XClient::Geometry g = client_->geometry(id_);
  EXPECT_GE(g.width, status.w() + 200);
  EXPECT_NEAR(g.x, (client_->screenWidth() - g.width) / 2, 1);
  EXPECT_EQ(client_->sizeHints(id_).maxWidth, g.width);
}

TEST_F(LauncherWindowTest, AScreenshotForReview) {
  for (const char* tool : {"/usr/bin/xwd", "/usr/bin/convert"})
    if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed (x11-apps, imagemagick)";
  for (int i = 0; i < 10; ++i) Fl::wait(0.01);  // drawn
  Fl::flush();
  const fs::path png = fs::path(QV_BUILD_DIR) / "launcher-window.png";
  fs::remove(png);
  const std::string command =
      "/usr/bin/xwd -silent -id " + std::to_string(id_) + " | /usr/bin/convert xwd:- " + png.string();
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  ASSERT_TRUE(fs::exists(png));
  EXPECT_GT(fs::file_size(png), 1000u);
}

}  // namespace
