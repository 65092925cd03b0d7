#pragma once
// The launcher window: title, an empty menu bar and four rows (status, address link, the two
// buttons, the library version) on a white background, centred, not resizable.
#include <memory>

#include "webapp/gui/launcher_view.hpp"

class Fl_Box;
class Fl_Button;
class Fl_Double_Window;
class Fl_Menu_Bar;
class Fl_Widget;

namespace qv::gui {

class LinkLabel;

class LauncherWindow final : public LauncherView {
 public:
  // Opens the display; std::runtime_error when there is none.
  LauncherWindow(const ViewTexts& texts, const ViewActions& actions);
  ~LauncherWindow() override;

  void show() override;
  void setStatus(const std::string& text) override;
  bool wait(double seconds) override;
  void quit() override;

  // The toolkit's own objects, for tests that read the window back.
  Fl_Double_Window& window() { return *window_; }
  Fl_Menu_Bar& menuBar() { return *menu_; }

 private:
  void build(const ViewTexts& texts);
  // Sizes every row to its text, the window to the widest row, and centres the window.
  void layout();
  static void onWindowClose(Fl_Widget* window, void*);

  ViewActions actions_;
  std::unique_ptr<Fl_Double_Window> window_;
  Fl_Menu_Bar* menu_ = nullptr;
  Fl_Box* status_ = nullptr;
  LinkLabel* address_ = nullptr;
  Fl_Button* openButton_ = nullptr;
  Fl_Button* closeButton_ = nullptr;
  Fl_Box* version_ = nullptr;
};

}  // namespace qv::gui
