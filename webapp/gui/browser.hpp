#pragma once
// Opens the user's default web browser at an address, without a shell: the address is the one
// argument of xdg-open (the desktop's choice) or, where that is missing, of Debian's
// sensible-browser. Returns at once; a browser that fails is logged.
#include <string>

namespace qv::gui {

// False when no opener could be started (logged). ValueError for an address that is not http://.
bool openBrowser(const std::string& address);

}  // namespace qv::gui
