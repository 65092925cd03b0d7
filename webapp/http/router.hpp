#pragma once
// Routes: anchored regular expressions tried in order, each with the methods its handler offers.
// No route: 404; a method the route does not offer: 405; an escaping error: 500 with the trace.
#include <functional>
#include <map>
#include <memory>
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
  // to its handler.
  Router& add(const std::string& pattern, std::map<std::string, Handler, std::less<>> methods);
  // The same with handlers that may answer later.
  Router& addAsync(const std::string& pattern, std::map<std::string, AsyncHandler, std::less<>> methods);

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
