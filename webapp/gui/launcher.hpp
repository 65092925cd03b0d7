#pragma once
// The launcher: QuolvarApp without a command word. A small window beside a server thread, or,
// when the port is already taken, only the browser at that port.
#include <string>
#include <string_view>

#include "webapp/gui/start_point.hpp"

namespace qv::gui {

// The port as decimal text (blanks around it allowed) in 1..65535; ValueError otherwise.
int launcherPort(std::string_view text);
// The address a browser on this machine reaches the server at: http://localhost:<port>, or the
// address the server listens on (--listen) when localhost does not lead there.
std::string localAddress(int port, const std::string& listenAddress = "");
// True when a TCP connection to that address's host at the port is accepted; it is closed at once.
bool isPortInUse(int port, const std::string& listenAddress = "");
// The page's address with the access token a visit hands over (none when the token is empty).
std::string withToken(const std::string& address, const std::string& token);
// Opens the browser at the port (with the token) and ends the process with status 0.
[[noreturn]] void openBrowserCurrentPort(int port, const web::NetworkAccess& access = {});
// The launcher's whole life; ends the process.
[[noreturn]] void run(int port, const LaunchSettings& settings);
// Flushes the output streams and the logs, then ends the process at once: no destructor runs
// beside a server thread that may still be at work.
[[noreturn]] void endProcess(int status);

}  // namespace qv::gui
