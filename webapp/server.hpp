#pragma once
// The web server: owns the registry and the route table, runs one event loop until a stop
// request or an interrupt; plus the module-level start, stop and probe operations.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.hpp"

namespace qv::db {
class QVDB;
}
namespace qv::http {
class HttpServer;
class Router;
}  // namespace qv::http

namespace qv::web {

class TokenFile;
class LiveHub;

inline constexpr int DEFAULT_PORT = 50120;
inline constexpr std::string_view ALIVE_MAGIC_WORD = "I am alive";
// The start-up banner: an empty line, eight lines of 70 characters, an empty line.
extern const std::string_view LOGO;

// A port given as decimal text (blanks around it allowed), taken as given: ValueError for other
// text (the empty text included) or a number outside 0..65535.
int portNumber(std::string_view port);
// The same for the server's own start, where empty or zero is DEFAULT_PORT.
int portFromText(std::string_view port);

// Where a server listens and whom it serves.
struct NetworkAccess {
  std::string listenAddress;           // an IP address; empty: every interface
  std::vector<std::string> hostNames;  // names beside localhost, addresses and this machine's own
  std::string token;                   // empty: no token asked for
  bool showToken = false;              // the address printed at the start carries the token
};

// A server's token: "auto" becomes a new random token (32 hexadecimal digits); any other text
// stays as it is, and one shorter than kShortestToken is a ValueError.
inline constexpr std::size_t kShortestToken = 16;
std::string accessToken(const std::string& given);

// Ends Server::start when the interrupt signal arrives.
class KeyboardInterrupt : public std::exception {
 public:
  const char* what() const noexcept override { return "KeyboardInterrupt"; }
};

class Server {
 public:
  explicit Server(int port = 0, bool mock = false);
  explicit Server(std::string_view port, bool mock = false);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void set_demo_mode(bool on) { demo_mode_ = on; }
  // Before start.
  void setNetworkAccess(NetworkAccess access) { access_ = std::move(access); }
  bool get_demo_mode() const { return demo_mode_; }
  int getPort() const { return port_; }
  bool isRunning() const;
  bool isRunning(int port) const;
  db::QVDB& getDB() { return *DB_; }
  // The host-name address of a port: http://<hostname>:<port>
  static std::string getFullPath(int port);

  // Prints the banner, listens on every interface, runs the loop until stop(). With
  // catchInterrupt, the interrupt signal ends it by throwing KeyboardInterrupt; a server run
  // beside a window's loop leaves the signal to that loop. onListening runs once the port is
  // bound, before the first request is served. A server is started once.
  void start(bool catchInterrupt = true, const std::function<void()>& onListening = {});
  // Stops the loop after the answer under way has been written, and the listener.
  void stop();
  // The route table with its handlers (start() serves it; the request fuzzing drives it directly).
  http::Router buildRoutes();

 private:
  int port_;
  Logger logger_;
  std::unique_ptr<db::QVDB> DB_;
  bool demo_mode_ = false;
  NetworkAccess access_;
  std::unique_ptr<http::Router> routes_;
  std::unique_ptr<LiveHub> live_;  // outlives the server whose connections it serves
  std::unique_ptr<http::HttpServer> http_server_;
  std::unique_ptr<TokenFile> token_file_;
  bool started_ = false;
};

// Runs a server until it stops; an interrupt prints "KeyboardInterrupt has been caught." and
// returns. With a configuration path the set-up is restored before listening.
void start(std::string_view port, bool mock = false,
           const std::optional<std::string>& configPath = std::nullopt, bool demoMode = false,
           const NetworkAccess& access = {});
// Sends the stop request (2 s time-out): true when answered, false on time-out.
// ConnectionError when nothing listens. The port is taken as given (0 is not the default port).
bool stop(int port);
bool stop(std::string_view port);
// The same at another host name ("localhost" needs no name service), with the server's access
// token when it asks for one.
bool stop(int port, const std::string& host, const std::string& token = "");
// The host a client on this machine reaches a server by: the address it listens on, or this
// machine's name when it listens on every interface.
std::string serverHost(const std::string& listenAddress);
// The stop request to a server of this machine that listens on `listenAddress` (empty: every
// interface): sent to that address, or to the host name and, when nothing listens there, to
// localhost.
bool stopListening(int port, const std::string& listenAddress, const std::string& token);
// True when a server of this system answers the alive probe on the port (0.2 s time-out), at
// this machine's host name or at `host`.
bool isRunning(int port);
bool isRunning(std::string_view port);
bool isRunning(int port, const std::string& host);
// The probe where a server that listens on `listenAddress` is reached, as stopListening.
bool isListening(int port, const std::string& listenAddress);
// True when a TCP connection to this machine's host name at the port is accepted.
bool portIsOpen(int port);
// The front-end folder "www" beside the running program's real location when it started.
std::filesystem::path getServerRealPath();
std::string getHostname();

}  // namespace qv::web
