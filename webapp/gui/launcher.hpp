#pragma once
// The launcher: QuolvarApp without a command word. A small window beside a server thread, or,
// when the port is already taken, only the browser at that port.
#include <string>
#include <string_view>

#include "webapp/gui/start_point.hpp"

namespace qv::gui {

// The port as decimal text (blanks around it allowed) in 1..65535; ValueError otherwise.
int launcherPort(std::string_view text);
// The local address: http://localhost:<port>
std::string localAddress(int port);
// True when a TCP connection to localhost at the port is accepted; it is closed at once.
bool isPortInUse(int port);
// The page's address with the access token a visit hands over (none when the token is empty).
std::string withToken(const std::string& address, const std::string& token);
// Opens the browser at the port (with the token) and ends the process with status 0.
[[noreturn]] void openBrowserCurrentPort(int port, const std::string& token = "");
// The launcher's whole life; ends the process.
[[noreturn]] void run(int port, const LaunchSettings& settings);
// Flushes the output streams and the logs, then ends the process at once: no destructor runs
// beside a server thread that may still be at work.
[[noreturn]] void endProcess(int status);

}  // namespace qv::gui
