#include "webapp/gui/start_point.hpp"

#include <iostream>

#include "core/log.hpp"
#include "library/loader.hpp"
#include "webapp/gui/browser.hpp"
#include "webapp/gui/interrupt_flag.hpp"
#include "webapp/gui/launcher.hpp"

namespace qv::gui {
namespace {

Logger log() { return logger("qv-gui"); }

}  // namespace

using State = web::ServerThread::State;

QuolvarAppStartPoint::QuolvarAppStartPoint(int port, const LaunchSettings& settings, ViewFactory makeView)
    : port_(port),
      token_(settings.access.token),
      listenAddress_(settings.access.listenAddress),
      version_(lib::instrumentLibrary().getVersion()),  // before the server thread calls the library
      makeView_(std::move(makeView)),
      server_thread_(port, settings.mock, settings.demoMode, settings.access) {}

std::string QuolvarAppStartPoint::getServerPath() const {
  log()->debug("Retrieving server path");
  return localAddress(port_, listenAddress_);
}

void QuolvarAppStartPoint::openClient() {
  const std::string address = getServerPath();
  log()->debug("Opening server on {}", address);
  openBrowser(withToken(address, token_));
}

// The button's promise is to end the program after its wait, whatever the stop request met.
void QuolvarAppStartPoint::closeServer() {
  stopServer(kCloseWait);
  endProcess(0);
}

void QuolvarAppStartPoint::startServer() {
  catchInterrupt();
  log()->info("Starting server on port {}", port_);
  server_thread_.start();
}

void QuolvarAppStartPoint::initialize() {
  const ViewTexts texts{"Quolvar Web Application", "The server is running on", getServerPath(),
                        "Server version: " + version_ + " "};
  const ViewActions actions{[this] { openClient(); }, [this] { closeServer(); }};
  view_ = makeView_(texts, actions);
  view_->show();
}

void QuolvarAppStartPoint::mainloop() {
  std::cout << "Running main loop" << std::endl;
  do {
    poll();
  } while (view_->wait(kPollSeconds));
}

void QuolvarAppStartPoint::poll() {
  if (const int signal = takeInterrupt()) {
    keyboardInterruptHandler(signal);
    return;
  }
  const State state = server_thread_.state();
  if (state == State::Listening && !browserOpened_) {
    browserOpened_ = true;
    openClient();
  } else if ((state == State::Failed || state == State::Stopped) && !endShown_ && view_) {
    endShown_ = true;
    view_->setStatus(state == State::Failed ? "The server failed: " + server_thread_.error()
                                            : "The server has stopped");
  }
}

void QuolvarAppStartPoint::keyboardInterruptHandler(int signal) {
  std::cout << "KeyboardInterrupt (ID: " << signal << ") has been caught. Cleaning up..." << std::endl;
  releaseInterrupt();  // while cleaning up, a second Ctrl-C ends at once
  if (!view_) return;
  view_->quit();
  view_->wait(0);  // the pending window events, once
}

int QuolvarAppStartPoint::stopServer(std::chrono::milliseconds wait) {
  const bool ended = server_thread_.join(wait);
  return ended && server_thread_.state() != State::Failed ? 0 : 1;
}

}  // namespace qv::gui
