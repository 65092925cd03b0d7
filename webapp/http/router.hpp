#pragma once
// Routes: anchored regular expressions tried in order, each with the methods its handler offers.
// No route: 404; a method the route does not offer: 405; an escaping error: 500 with the trace.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "webapp/http/message.hpp"

namespace qv::http {

class Router {
 public:
  Router();
  ~Router();
  Router(Router&&) noexcept;
  Router& operator=(Router&&) noexcept;

  // The pattern must match the whole request path (query excluded); methods map a method name
  // to its handler. bodyLimit: the largest request body the route takes, when it is not the
  // server's default.
  Router& add(const std::string& pattern, std::map<std::string, Handler, std::less<>> methods,
              std::optional<std::size_t> bodyLimit = std::nullopt);
  // The same with handlers that may answer later.
  Router& addAsync(const std::string& pattern, std::map<std::string, AsyncHandler, std::less<>> methods,
                   std::optional<std::size_t> bodyLimit = std::nullopt);

  // The body limit of the route that serves this path, nullopt when it has none of its own or no
  // route serves the path.
  std::optional<std::size_t> bodyLimit(std::string_view path) const;
  // The largest and the smallest of the routes' own limits (nullopt when none has one): a body
  // within the smallest fits every route without looking the route up.
  std::optional<std::size_t> largestBodyLimit() const;
  std::optional<std::size_t> smallestBodyLimit() const;

  // Called with the request and the error when a handler fails, before the 500 answer is built.
  void onHandlerError(std::function<void(const Request&, const std::exception&)> hook);

  // Answers through `sink`, on the loop, once; handlers that hand work on use `offload`.
  void handle(Request&& request, Reply::Offload offload, std::function<void(Response)> sink) const;
  // The same, answered at once: handed-on work runs on the calling thread.
  Response handle(const Request& request) const;

 private:
  struct Route;
  std::vector<Route> routes_;
  std::function<void(const Request&, const std::exception&)> errorHook_;
};

// Decodes %XX sequences once; malformed sequences stay as they are.
std::string percentDecode(std::string_view text);

}  // namespace qv::http
