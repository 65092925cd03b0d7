#pragma once
// The listening HTTP server: one event loop run by the calling thread, asynchronous keep-alive
// connections, handlers run on the loop one at a time; work they hand on runs on a few worker
// threads and comes back to the loop.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "core/event_loop.hpp"
#include "webapp/http/access.hpp"
#include "webapp/http/router.hpp"

namespace qv::http {

class LiveEndpoint;

struct ServerLimits {
  std::size_t maxBodyBytes = 64u << 20;  // larger bodies: 413, unless the route has a limit of its own
  // The bytes held for bodies still arriving, across all connections, counted as they arrive:
  // past it, or past a quarter of it from one client address, a body is answered 503 with
  // Retry-After.
  std::size_t maxPendingBodyBytes = 256u << 20;
  // After a request whose body or answer reached largeRequestBytes, or that took slowRequest to
  // handle, or a body refused or abandoned that large, free memory goes back to the system once
  // no other such request came for memoryReturnDelay (a burst of them reuses what the first
  // one took).
  std::size_t largeRequestBytes = 256u << 10;
  std::chrono::milliseconds slowRequest{50};
  std::chrono::milliseconds memoryReturnDelay{200};
  std::size_t maxHeaderBytes = 64u << 10;         // larger headers: 431
  std::chrono::milliseconds idleTimeout{30'000};  // waiting for a request's first byte, also between requests
  std::chrono::milliseconds headTimeout{5'000};   // from a request's first byte to the end of its head
  // Reading a request's body: at most this without a byte (a body that stalls lets its
  // connection go soon), and in all this and a second for every slowestBodyRate bytes it declares
  // (or, sent in chunks, its route's limit).
  std::chrono::milliseconds bodyTimeout{5'000};
  std::size_t slowestBodyRate = 128u << 10;
  std::chrono::milliseconds writeTimeout{60'000};  // writing an answer
  // At the cap a new connection takes the place of the one idle longest, or of one whose head
  // has been under way for longer than headGrace, whichever waited longer; when there is none,
  // it is closed at once. The cap is also kept below the open-file limit, which listen() raises to
  // its hard limit.
  std::size_t maxConnections = 10'000;
  std::chrono::milliseconds headGrace{1'000};
  // Threads that read and check documents and files off the loop; a few are enough, since the
  // loop applies each result alone.
  std::size_t workerThreads = 2;
};

class HttpServer {
 public:
  explicit HttpServer(const Router& router, ServerLimits limits = {}, AccessRules access = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds to the port on one address (an IPv4 or IPv6 literal), or on every local interface when
  // the address is empty; throws qv::Error with the system's text on failure ("[Errno 98]
  // Address already in use"). Port 0 takes a free one.
  void listen(int port, const std::string& address = "");
  int port() const;

  enum class End { Stopped, Interrupted };
  // Runs the loop on this thread until stop() or, with catchInterrupt, an interrupt, termination
  // or hang-up signal.
  End run(bool catchInterrupt);

  // Stops accepting, lets the answer being written go out, closes every connection; run() then
  // returns. Callable from a handler or from another thread.
  void stop();

  // Upgrades a request for that path to the live channel, served by the endpoint (which must
  // outlive the server). Before listen.
  void serveLive(std::string path, LiveEndpoint& endpoint);

  // Runs work on a worker thread, then `then` on the loop.
  void offload(std::function<void()> work, std::function<void()> then);

  // Timers on this server's loop, and posting onto it; valid while the server exists (posts
  // after that are dropped).
  EventLoop& loop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::http
