#pragma once
// The launcher's main object: owns the server thread and the window, opens the browser once the
// server listens, and ends the process when asked to close. The window reaches the server only
// by HTTP (the stop request).
#include <chrono>
#include <memory>
#include <string>

#include "webapp/gui/window_module.hpp"
#include "webapp/server_thread.hpp"

namespace qv::gui {

struct LaunchSettings {
  bool mock = false;
  bool demoMode = false;
  web::NetworkAccess access;
};

class QuolvarAppStartPoint {
 public:
  // How long "Close Server" waits for the server thread after the stop request.
  static constexpr std::chrono::milliseconds kCloseWait{1000};
  // How often the window loop looks at the interrupt flag and the server's state.
  static constexpr double kPollSeconds = 0.05;

  // Reads the library's version and creates the server thread (not started). The window is
  // built by initialize(), so the server can listen while the toolkit loads.
  QuolvarAppStartPoint(int port, const LaunchSettings& settings, ViewFactory makeView = makeLauncherWindow);

  std::string getServerPath() const;
  std::string getServerVersion() const { return version_; }
  void openClient();
  // Stops the server (stop request, then at most kCloseWait) and ends the process with status 0,
  // also when the stop request timed out.
  [[noreturn]] void closeServer();
  // Catches the interrupt signal and starts the server thread; the browser opens once it listens.
  void startServer();
  // Builds and shows the window.
  void initialize();
  // Runs the window's loop until the window is closed or an interrupt arrives.
  void mainloop();
  void keyboardInterruptHandler(int signal);
  // Stops the server (stop request, then at most `wait`): the process's exit status, 0 unless
  // the server failed or did not end in time.
  int stopServer(std::chrono::milliseconds wait);

  web::ServerThread& serverThread() { return server_thread_; }
  LauncherView* view() { return view_.get(); }
  // One look at the interrupt flag and the server's state (the loop does this every kPollSeconds).
  void poll();

 private:
  int port_;
  std::string token_, listenAddress_;
  std::string version_;
  ViewFactory makeView_;
  web::ServerThread server_thread_;
  std::unique_ptr<LauncherView> view_;
  bool browserOpened_ = false;
  bool endShown_ = false;
};

}  // namespace qv::gui
