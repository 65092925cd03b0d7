#pragma once
// The test's own connection to the display: finds top-level windows by title, reads what a
// window manager would read, and sends the events a person or a window manager would send.
#include <chrono>
#include <optional>
#include <string>

struct _XDisplay;

namespace qv::testing {

class XClient {
 public:
  using WindowId = unsigned long;
  struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;  // x, y on the screen
  };
  struct SizeHints {
    bool hasMin = false, hasMax = false;
    int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
  };

  XClient();  // on DISPLAY; std::runtime_error when it cannot be opened
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  // A viewable top-level window with this title.
  std::optional<WindowId> findWindow(const std::string& title);
  std::optional<WindowId> waitForWindow(const std::string& title, std::chrono::milliseconds within);
  Geometry geometry(WindowId window);
  SizeHints sizeHints(WindowId window);
  int screenWidth();
  int screenHeight();

  // What a window manager sends for the window's close control.
  void sendClose(WindowId window);
  // A press and release of a mouse button at a point of the window.
  void click(WindowId window, int x, int y, unsigned button);
  // A press and release of a key, by its X name ("Escape", "space").
  void key(WindowId window, const char* name);

 private:
  _XDisplay* display_;
};

}  // namespace qv::testing
