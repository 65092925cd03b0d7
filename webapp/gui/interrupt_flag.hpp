#pragma once
// The interrupt signal as a flag that the window loop polls: the handler only stores the
// signal's number, so no toolkit call ever runs inside it.
#include <csignal>

namespace qv::gui {

// The signals that end the launcher as an interrupt: Ctrl-C, termination and hang-up.
inline constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Installs the handler for the stop signals.
void catchInterrupt();
// The number of the signal caught since the last call, or 0; clears it.
int takeInterrupt();
// Gives the stop signals back their default action (a second Ctrl-C ends the process at once).
void releaseInterrupt();

}  // namespace qv::gui
