#pragma once
// The interrupt signal as a flag that the window loop polls: the handler only stores the
// signal's number, so no toolkit call ever runs inside it.
namespace qv::gui {

// Installs the handler for the interrupt signal (SIGINT).
void catchInterrupt();
// The number of the signal caught since the last call, or 0; clears it.
int takeInterrupt();
// Gives the interrupt signal back its default action (a second Ctrl-C ends the process at once).
void releaseInterrupt();

}  // namespace qv::gui
