#pragma once
// What the launcher's controller asks of its window. The window itself lives in a module of its
// own (the toolkit and the display libraries load only when a window is wanted), which exports
//   extern "C" qv::gui::LauncherView* quolvar_launcher_window(const ViewTexts&, const ViewActions&);
// The call throws std::runtime_error when no window can be made (no display).
#include <functional>
#include <string>

namespace qv::gui {

inline constexpr const char* kWindowModuleFile = "libquolvar_launcher.so";
inline constexpr const char* kWindowEntryPoint = "quolvar_launcher_window";

struct ViewTexts {
  std::string title;    // "Quolvar Web Application"
  std::string status;   // "The server is running on"
  std::string address;  // the local address, shown as a link
  std::string version;  // "Server version: <text> "
};

struct ViewActions {
  std::function<void()> openClient;   // "Open client" and a click on the address
  std::function<void()> closeServer;  // "Close Server"
};

class LauncherView {
 public:
  virtual ~LauncherView() = default;
  // Shows the window, centred on the screen.
  virtual void show() = 0;
  // Replaces the status line (the server failed or was stopped from outside).
  virtual void setStatus(const std::string& text) = 0;
  // Handles window events for at most `seconds`; false once the window is closed.
  virtual bool wait(double seconds) = 0;
  // Closes the window: the next wait() answers false.
  virtual void quit() = 0;
};

using CreateLauncherView = LauncherView* (*)(const ViewTexts&, const ViewActions&);

}  // namespace qv::gui
