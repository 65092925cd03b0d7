#include "webapp/gui/window/launcher_window.hpp"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "webapp/gui/window/link_label.hpp"
#include "webapp/gui/window/style.hpp"

namespace qv::gui {
namespace {

constexpr int kSidePadding = 100;  // left and right of each label
constexpr int kRowPadding = 12;    // above and below each row
constexpr int kButtonGap = 2;      // left and right of each button
constexpr int kLabelInset = 2;     // between a label's edge and its text
constexpr int kButtonInsetX = 6;   // between a button's edge and its text
constexpr int kButtonInsetY = 5;
constexpr int kButtonChars = 10;   // button width in average characters
constexpr int kMenuBarHeight = 4;  // an empty menu bar is a thin strip

void openDisplay() {
  if (fl_display) return;
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    const char* name = std::getenv("DISPLAY");
    throw std::runtime_error(std::string("Can't open display: ") +
                             (name && *name ? name : "DISPLAY is not set"));
  }
  fl_open_display(display);
}

void styleLabel(Fl_Widget& w, Fl_Color text) {
  w.box(FL_FLAT_BOX);
  w.color(colorFromHex(COLOR_BACKGROUND));
  w.labelfont(labelFont());
  w.labelsize(labelFontPixels());
  w.labelcolor(text);
}

Fl_Button* makeButton(const char* text, const std::function<void()>& action) {
  auto* button = new Fl_Button(0, 0, 0, 0);
  button->copy_label(text);
  styleLabel(*button, FL_BLACK);
  button->box(FL_UP_BOX);
  button->down_box(FL_DOWN_BOX);
  button->color(colorFromHex(COLOR_BUTTON));
  button->callback([](Fl_Widget*, void* data) { (*static_cast<const std::function<void()>*>(data))(); },
                   const_cast<std::function<void()>*>(&action));
  return button;
}

int textWidth(const Fl_Widget& w) {
  fl_font(w.labelfont(), w.labelsize());
  return static_cast<int>(fl_width(w.label()));
}

}  // namespace

LauncherWindow::LauncherWindow(const ViewTexts& texts, const ViewActions& actions) : actions_(actions) {
  openDisplay();
  build(texts);
  layout();
}

LauncherWindow::~LauncherWindow() { window_->hide(); }

void LauncherWindow::build(const ViewTexts& texts) {
  window_ = std::make_unique<Fl_Double_Window>(1, 1);
  window_->copy_label(texts.title.c_str());
  window_->xclass("QuolvarApp");
  window_->color(colorFromHex(COLOR_BACKGROUND));
  window_->callback(onWindowClose);

  menu_ = new Fl_Menu_Bar(0, 0, 1, kMenuBarHeight);
  menu_->box(FL_FLAT_BOX);
  menu_->color(colorFromHex(COLOR_BUTTON));

  status_ = new Fl_Box(0, 0, 0, 0);
  status_->copy_label(texts.status.c_str());
  styleLabel(*status_, FL_BLACK);

  address_ = new LinkLabel(0, 0, 0, 0);
  address_->copy_label(texts.address.c_str());
  styleLabel(*address_, colorFromHex(COLOR_LINK));
  address_->callback(
      [](Fl_Widget*, void* self) { static_cast<LauncherWindow*>(self)->actions_.openClient(); }, this);

  openButton_ = makeButton("Open client", actions_.openClient);
  closeButton_ = makeButton("Close Server", actions_.closeServer);

  version_ = new Fl_Box(0, 0, 0, 0);
  version_->copy_label(texts.version.c_str());
  styleLabel(*version_, FL_BLACK);
  window_->end();
}

void LauncherWindow::layout() {
  fl_font(labelFont(), labelFontPixels());
  const int line = fl_height();
  const int labelHeight = line + 2 * kLabelInset;
  const int buttonWidth = std::max({kButtonChars * static_cast<int>(fl_width("0")), textWidth(*openButton_),
                                    textWidth(*closeButton_)}) +
                          2 * kButtonInsetX;
  const int buttonHeight = line + 2 * kButtonInsetY;
  const int buttonsWidth = 2 * (buttonWidth + 2 * kButtonGap);

  Fl_Box* labels[] = {status_, address_, version_};
  int width = buttonsWidth;
  for (Fl_Box* label : labels)
    width = std::max(width, textWidth(*label) + 2 * kLabelInset + 2 * kSidePadding);

  int y = kMenuBarHeight;
  const auto placeLabel = [&](Fl_Box* label) {
    const int w = textWidth(*label) + 2 * kLabelInset;
    label->resize((width - w) / 2, y + kRowPadding, w, labelHeight);
    y += labelHeight + 2 * kRowPadding;
  };
  placeLabel(status_);
  placeLabel(address_);
  const int buttonsLeft = (width - buttonsWidth) / 2;
  openButton_->resize(buttonsLeft + kButtonGap, y + kRowPadding, buttonWidth, buttonHeight);
  closeButton_->resize(buttonsLeft + buttonsWidth - kButtonGap - buttonWidth, y + kRowPadding, buttonWidth,
                       buttonHeight);
  y += buttonHeight + 2 * kRowPadding;
  placeLabel(version_);
  menu_->resize(0, 0, width, kMenuBarHeight);

  int sx, sy, sw, sh;
  Fl::screen_work_area(sx, sy, sw, sh, 0);
  window_->resize(sx + (sw - width) / 2, sy + (sh - y) / 2, width, y);
  window_->size_range(width, y, width, y);  // not resizable
  window_->redraw();
}

void LauncherWindow::show() { window_->show(); }

void LauncherWindow::setStatus(const std::string& text) {
  status_->copy_label(text.c_str());
  layout();
}

bool LauncherWindow::wait(double seconds) {
  Fl::wait(seconds);
  return window_->shown();
}

void LauncherWindow::quit() { window_->hide(); }

void LauncherWindow::onWindowClose(Fl_Widget* window, void*) {
  // The toolkit also calls this for the Escape key; only the window's close control ends the server.
  if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
  window->hide();
}

}  // namespace qv::gui
