#include "webapp/gui/launcher.hpp"

#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/pyhelpers.hpp"
#include "webapp/gui/browser.hpp"
#include "webapp/http/client.hpp"
#include "webapp/token_file.hpp"

namespace qv::gui {
namespace {

Logger log() { return logger("qv-gui"); }

// The longest the window waits for the server to listen before it is built all the same.
constexpr std::chrono::milliseconds kServerHeadStart{500};

}  // namespace

int launcherPort(std::string_view text) {
  const std::int64_t port = toInt(Value(std::string(text)));
  if (port < 1 || port > 65535) throw ValueError("port must be 1-65535.");
  return static_cast<int>(port);
}

namespace {

// localhost leads to a server on every interface or on a loopback address, not to one that
// listens only on another address.
bool localhostReaches(const std::string& listenAddress) {
  for (const char* address : {"", "0.0.0.0", "::", "127.0.0.1", "::1"})
    if (listenAddress == address) return true;
  return false;
}

}  // namespace

std::string localAddress(int port, const std::string& listenAddress) {
  const std::string host = localhostReaches(listenAddress)                ? "localhost"
                           : listenAddress.find(':') == std::string::npos ? listenAddress
                                                                          : "[" + listenAddress + "]";
  return "http://" + host + ":" + std::to_string(port);
}

bool isPortInUse(int port, const std::string& listenAddress) {
  return http::tcpConnects(localhostReaches(listenAddress) ? "localhost" : listenAddress, port,
                           std::chrono::seconds(1));
}

std::string withToken(const std::string& address, const std::string& token) {
  return token.empty() ? address : address + "/?token=" + token;
}

void openBrowserCurrentPort(int port, const web::NetworkAccess& access) {
  const std::string address = localAddress(port, access.listenAddress);
  log()->debug("Opening browser for the current opened server on {}", address);
  // The running server's own token where it left one; a token made here by "auto" is not its.
  std::string token = web::tokenOfServer(port);
  if (token.empty() && !access.showToken) token = access.token;
  openBrowser(withToken(address, token));
  endProcess(0);
}

void run(int port, const LaunchSettings& settings) {
  if (isPortInUse(port, settings.access.listenAddress)) openBrowserCurrentPort(port, settings.access);
  QuolvarAppStartPoint app(port, settings);
  app.startServer();
  // Loading the toolkit beside a starting server slows the server down; the window follows it.
  app.serverThread().waitUntilStarted(kServerHeadStart);
  try {
    app.initialize();
  } catch (const std::exception& e) {
    std::cerr << "The launcher window cannot be shown: " << e.what()
              << "\n(to serve without a window: QuolvarApp server)" << std::endl;
    app.stopServer(web::ServerThread::kLongestJoin);
    endProcess(1);
  }
  app.mainloop();
  endProcess(app.stopServer(web::ServerThread::kLongestJoin));
}

void endProcess(int status) {
  std::cout.flush();
  std::cerr.flush();
  flushLogs();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace qv::gui
