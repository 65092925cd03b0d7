#include "webapp/http/router.hpp"

#include <regex>

#include "core/errors.hpp"

namespace qv::http {

struct Router::Route {
  std::regex pattern;
  std::map<std::string, Handler, std::less<>> methods;
};

Router::Router() = default;
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

Router& Router::add(const std::string& pattern, std::map<std::string, Handler, std::less<>> methods) {
  routes_.push_back(
      Route{std::regex(pattern, std::regex::ECMAScript | std::regex::optimize), std::move(methods)});
  return *this;
}

void Router::onHandlerError(std::function<void(const Request&, const std::exception&)> hook) {
  errorHook_ = std::move(hook);
}

namespace {

Response methodNotAllowed(const std::map<std::string, Handler, std::less<>>& methods) {
  Response r = statusPage(405);
  std::string allow;
  for (const auto& [name, handler] : methods) allow += (allow.empty() ? "" : ", ") + name;
  r.setHeader("Allow", allow);
  return r;
}

Response failure(std::string trace) {
  Response r;
  r.status = 500;
  r.setHeader("Content-Type", "text/plain");
  r.body = std::move(trace);
  return r;
}

}  // namespace

Response Router::handle(const Request& request) const {
  // std::regex matches recursively, a stack frame per character: a very long path would
  // overflow the stack. No route needs more than this.
  constexpr std::size_t kMaxPathLength = 8192;
  if (request.path.size() > kMaxPathLength) return statusPage(414);
  std::smatch match;
  for (const auto& route : routes_) {
    if (!std::regex_match(request.path, match, route.pattern)) continue;
    auto handler = route.methods.find(request.method);
    if (handler == route.methods.end()) return methodNotAllowed(route.methods);
    std::vector<std::string> groups;
    for (std::size_t i = 1; i < match.size(); ++i) groups.push_back(percentDecode(match[i].str()));
    try {
      return handler->second(request, groups);
    } catch (const std::exception& e) {
      if (errorHook_) errorHook_(request, e);
      return failure(describeError(e));
    } catch (...) {
      return failure("Error: an unknown error escaped the handler");
    }
  }
  return statusPage(404);
}

std::string percentDecode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace qv::http
