#include "webapp/server.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <iostream>
#include <random>

#include "core/errors.hpp"
#include "core/home_folder.hpp"
#include "core/pyhelpers.hpp"
#include "library/loader.hpp"
#include "webapp/data_files.hpp"
#include "webapp/db/qvdb.hpp"
#include "webapp/db/recording.hpp"
#include "webapp/handlers.hpp"
#include "webapp/http/access.hpp"
#include "webapp/http/client.hpp"
#include "webapp/http/http_server.hpp"
#include "webapp/http/router.hpp"
#include "webapp/live_hub.hpp"
#include "webapp/mock/quolvar_mock.hpp"
#include "webapp/recording/data_folder.hpp"
#include "webapp/rpchandler.hpp"
#include "webapp/start_up_repairs.hpp"
#include "webapp/token_file.hpp"
#include "webapp/upload_handler.hpp"

namespace qv::web {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Request bodies by route. A set-up document is kilobytes (a few hundred KB for six instruments
// with every channel and dozens of measurements). The page sends it whole to /upload, or as the
// string argument of loadFromString to /rpc/; 16 MB leaves room for documents far beyond any
// real set-up, and larger ones are refused before they are read. The instrument and measurement
// endpoints take the same: the module endpoint forwards calls to them (runMeasurementFunction),
// so a smaller limit there would bound nothing. Routes without a body of their own (probe,
// stop, files): 64 KB.
constexpr std::size_t kDocumentBodyLimit = 16u << 20;
constexpr std::size_t kOtherBodyLimit = 64u << 10;

// The bytes held for bodies still arriving, across all connections. QUOLVAR_PENDING_BODY_BYTES
// replaces it (tests fill it with little data).
http::ServerLimits serverLimits() {
  http::ServerLimits limits;
  limits.maxBodyBytes = kOtherBodyLimit;
  if (const char* pending = std::getenv("QUOLVAR_PENDING_BODY_BYTES"); pending && *pending) {
    const std::int64_t bytes = toInt(Value(std::string(pending)));
    if (bytes <= 0) throw ValueError("QUOLVAR_PENDING_BODY_BYTES must be a positive number of bytes");
    limits.maxPendingBodyBytes = static_cast<std::size_t>(bytes);
  }
  return limits;
}

}  // namespace

const std::string_view LOGO = R"LOGO(
======================================================================
======        ___                 _                             ======
=====        / _ \  _   _   ___  | | __   __  __ _  _ __         =====
====        | | | || | | | / _ \ | | \ \ / / / _` || '__|         ====
===         | |_| || |_| || (_) || |  \ V / | (_| || |             ===
==           \__\_\ \__,_| \___/ |_|   \_/   \__,_||_|              ==
=                                                    Web Application =
======================================================================

)LOGO";

int portNumber(std::string_view port) {
  const std::int64_t number = toInt(Value(std::string(strip(port))));
  if (number < 0 || number > 65535) throw ValueError("port must be 0-65535.");
  return static_cast<int>(number);
}

int portFromText(std::string_view port) {
  if (strip(port).empty()) return DEFAULT_PORT;
  const int number = portNumber(port);
  return number == 0 ? DEFAULT_PORT : number;
}

namespace {

// The library the registry opens instruments and builds measurements with.
lib::Library& registryLibrary(bool mock) {
  if (mock) {
    logger("db")->debug("Mocking mode on...");
    return mock::mockLibrary();
  }
  try {
    return lib::instrumentLibrary();
  } catch (const Error&) {
    throw Error("Could not import the Quolvar module, maybe it is not installed");
  }
}

}  // namespace

Server::Server(int port, bool mock)
    : port_(port == 0 ? DEFAULT_PORT : port), logger_(logger("qv-server:" + std::to_string(port_))) {
  DB_ = std::make_unique<db::QVDB>(registryLibrary(mock));
}

Server::Server(std::string_view port, bool mock) : Server(portFromText(port), mock) {}

Server::~Server() {
  // Recordings read through this server's loop: they end, and their files are closed, with it.
  if (http_server_ && db::recordingServices().loop == &http_server_->loop()) {
    db::closeAllRecordings();
    db::recordingServices().loop = nullptr;
  }
}

bool Server::isRunning() const { return web::isRunning(port_); }
bool Server::isRunning(int port) const { return web::isRunning(port); }

std::string Server::getFullPath(int port) { return "http://" + getHostname() + ":" + std::to_string(port); }

std::string accessToken(const std::string& given) {
  if (given != "auto") {
    if (given.size() < kShortestToken)
      throw ValueError("An access token has at least " + std::to_string(kShortestToken) +
                       " characters; this one is too short to withstand guessing (--token auto makes a "
                       "long one)");
    return given;
  }
  return http::randomSecret();
}

std::string serverHost(const std::string& listenAddress) {
  if (listenAddress.empty() || listenAddress == "0.0.0.0" || listenAddress == "::") return getHostname();
  return listenAddress;
}

http::Router Server::buildRoutes() {
  auto init = std::make_shared<InitHandler>(*this);
  auto files = std::make_shared<MyStaticFileHandler>(getServerRealPath());
  db::QVDB& db = *DB_;
  using http::Request;
  using Groups = std::vector<std::string>;

  http::Router routes;
  routes.add("/", {{"GET", [init](const Request& r, const Groups&) { return init->get(r); }},
                   {"PUT", [init](const Request& r, const Groups&) { return init->put(r); }},
                   {"DELETE", [init](const Request& r, const Groups&) { return init->del(r); }}});
  // Files are read on a worker thread: a slow disk, or a FIFO put where a file was, never holds the loop.
  auto staticFile =
      http::offLoop([files](const Request& r, const Groups& g) { return files->get(r, g.at(0)); });
  routes.addAsync("/static/(.*)", {{"GET", staticFile}, {"HEAD", staticFile}});
  auto plainFile =
      http::offLoop([files](const Request& r, const Groups& g) { return files->plain(r, g.at(0)); });
  routes.addAsync("/files/(.*)",
                  {{"GET", http::offLoop([www = getServerRealPath()](const Request&, const Groups& g) {
                      return downloadHandler(www, g.at(0));
                    })}});
  // Recordings: the newest files, and each file of the data folder as a download.
  const fs::path data = db::recordingServices().dataFolder;
  routes.addAsync("/data/", {{"GET", http::offLoop([data](const Request&, const Groups&) {
                                return recentDataFilesHandler(data);
                              })}});
  routes.addAsync("/data/(.+)", {{"GET", http::offLoop([data](const Request& r, const Groups& g) {
                                    return dataFileHandler(data, g.at(0), r);
                                  })}});
  routes.addAsync("/(favicon\\.ico)", {{"GET", plainFile}, {"HEAD", plainFile}});
  routes.addAsync("/(robots\\.txt)", {{"GET", plainFile}, {"HEAD", plainFile}});
  // Documents and large envelopes are read on a worker; the registry is used on the loop only.
  routes.addAsync("/rpc/",
                  {{"POST", [&db](Request&& r, Groups&&,
                                  http::Reply reply) { serveModule(db, std::move(r), std::move(reply)); }}},
                  kDocumentBodyLimit);
  routes.addAsync("/rpc/([0-9,a-z,A-Z]+)",
                  {{"POST",
                    [&db](Request&& r, Groups&& g, http::Reply reply) {
                      serveInstrument(db, std::move(r), std::move(g.at(0)), std::move(reply));
                    }}},
                  kDocumentBodyLimit);
  routes.addAsync("/rpc/([0-9,a-z,A-Z]+)/([0-9,a-z,A-Z]+)",
                  {{"POST",
                    [&db](Request&& r, Groups&& g, http::Reply reply) {
                      serveMeasurement(db, std::move(r), std::move(g.at(0)), std::move(g.at(1)),
                                       std::move(reply));
                    }}},
                  kDocumentBodyLimit);
  routes.addAsync("/upload",
                  {{"POST",
                    [&db](Request&& r, Groups&&, http::Reply reply) {
                      auto handler = std::make_shared<UploadHandler>(db);
                      auto request = std::make_shared<Request>(std::move(r));
                      reply.afterWorkThen([handler, request] { handler->read(*request); },
                                          [handler](const http::Reply& r) { handler->answer(r); });
                    }}},
                  kDocumentBodyLimit);
  routes.onHandlerError([log = logger_](const Request& r, const std::exception& e) {
    log->error("Uncaught exception {} {}\n{}", r.method, http::loggableTarget(r.target), describeError(e));
  });
  return routes;
}

void Server::start(bool catchInterrupt, const std::function<void()>& onListening) {
  if (started_) throw RuntimeError("A server is started only once");
  started_ = true;
  std::cout << LOGO << std::flush;
  if (auto& recordings = db::recordingServices(); recordings.dataFolder.empty()) {
    recordings.dataFolder = rec::defaultDataFolder();
  }
  refuseHomeAsDataFolder(db::recordingServices().dataFolder, homeFolder());
  repairWhatKilledWritesLeft(db::recordingServices().dataFolder);
  routes_ = std::make_unique<http::Router>(buildRoutes());
  http_server_ = std::make_unique<http::HttpServer>(*routes_, serverLimits(),
                                                    http::AccessRules{access_.hostNames, access_.token});
  LiveHub::Options live;
  live.offload = [server = http_server_.get()](std::function<void()> work, std::function<void()> then) {
    server->offload(std::move(work), std::move(then));
  };
  live_ = std::make_unique<LiveHub>(*DB_, http_server_->loop(), std::move(live));
  http_server_->serveLive("/live", *live_);
  http_server_->listen(port_, access_.listenAddress);
  db::recordingServices().loop = &http_server_->loop();
  live_->start();
  token_file_ = std::make_unique<TokenFile>(port_, access_.token);
  std::string address = getFullPath(port_);
  if (const std::string host = serverHost(access_.listenAddress); host != getHostname())
    address = "http://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
              std::to_string(port_);
  if (access_.showToken) address += "/?token=" + access_.token;
  std::cout << "===============>\tHost running on " << address << std::endl;
  if (onListening) onListening();
  if (http_server_->run(catchInterrupt) == http::HttpServer::End::Interrupted) throw KeyboardInterrupt();
}

void Server::stop() {
  logger_->debug("Stopping server");
  if (http_server_) http_server_->stop();
}

void start(std::string_view port, bool mock, const std::optional<std::string>& configPath, bool demoMode,
           const NetworkAccess& access) {
  Server server(port, mock);
  server.set_demo_mode(demoMode);
  server.setNetworkAccess(access);
  if (configPath) server.getDB().loadFile(*configPath);
  try {
    server.start();
  } catch (const KeyboardInterrupt&) {
    std::cout << "KeyboardInterrupt has been caught." << std::endl;
    // Ended by a signal as by the stop request: every instrument freed, every recording closed.
    try {
      server.getDB().reset();
    } catch (const std::exception& e) {
      logger("qv-server:stop")->error("The instruments could not all be freed: {}", describeError(e));
    }
  }
}

bool stop(int port) { return stop(port, getHostname()); }

namespace {

// Where a client on this machine looks for a server that listens on `listenAddress`: that
// address, or, on every interface, the host name and then localhost (the host name may name
// another loopback address, as Debian's "127.0.1.1 <name>" does, where a server on 127.0.0.1
// is not).
std::vector<std::string> serverHosts(const std::string& listenAddress) {
  const std::string host = serverHost(listenAddress);
  if (host != getHostname()) return {host};
  return {host, "localhost"};
}

}  // namespace

bool stop(int port, const std::string& host, const std::string& token) {
  auto log = logger("qv-server:stop");
  try {
    http::ClientRequest request;
    request.method = "DELETE";
    if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + token);
    if (http::send(host, port, request, 2000ms).status == 401)
      log->warn("The server on port {} asks for its access token (--token TOKEN)", port);
  } catch (const TimeoutError& e) {
    std::cout << "Timeout.\nError:  " << e.what() << std::endl;
    log->warn("Timeout trying to stop the server");
    return false;
  }
  log->debug("Closing open socket");
  return true;
}

bool stopListening(int port, const std::string& listenAddress, const std::string& token) {
  const auto hosts = serverHosts(listenAddress);
  for (std::size_t i = 0; i + 1 < hosts.size(); ++i)
    if (http::tcpConnects(hosts[i], port, 2000ms)) return stop(port, hosts[i], token);
  return stop(port, hosts.back(), token);
}

// The stop request and the probe go to the port as given: "-p 0 server -k" must not stop the
// server on the default port.
bool stop(std::string_view port) { return stop(portNumber(port)); }

bool isRunning(std::string_view port) { return isRunning(portNumber(port)); }

bool isRunning(int port) { return isRunning(port, getHostname()); }

bool isRunning(int port, const std::string& host) {
  if (!http::tcpConnects(host, port, 2000ms)) return false;
  try {
    return http::request("PUT", host, port, "/", "", "", 200ms).body == ALIVE_MAGIC_WORD;
  } catch (const TimeoutError&) {
    return false;
  }
}

bool isListening(int port, const std::string& listenAddress) {
  for (const auto& host : serverHosts(listenAddress))
    if (isRunning(port, host)) return true;
  return false;
}

bool portIsOpen(int port) { return http::tcpConnects(getHostname(), port, 2000ms); }

// Found once: a package upgrade replaces the program under a running server, and the link to a
// deleted program no longer resolves.
fs::path getServerRealPath() {
  static const fs::path www = fs::canonical("/proc/self/exe").parent_path() / "www";
  return www;
}

std::string getHostname() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

}  // namespace qv::web
