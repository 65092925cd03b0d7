#include "webapp/gui/interrupt_flag.hpp"

#include <atomic>
#include <csignal>

namespace qv::gui {
namespace {

std::atomic<int> caught{0};
static_assert(std::atomic<int>::is_always_lock_free);

void onInterrupt(int signal) { caught.store(signal); }

}  // namespace

void catchInterrupt() {
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // A stop by the system (kill, a shutdown) or a closed terminal ends the window as Ctrl-C does.
  for (const int signal : kStopSignals) sigaction(signal, &action, nullptr);
}

int takeInterrupt() { return caught.exchange(0); }

void releaseInterrupt() {
  for (const int signal : kStopSignals) std::signal(signal, SIG_DFL);
}

}  // namespace qv::gui
