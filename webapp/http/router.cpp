#include "webapp/http/router.hpp"

#include <optional>
#include <regex>

#include "core/errors.hpp"

namespace qv::http {

namespace {
// std::regex matches recursively, a stack frame per character: a very long path would overflow
// the stack. No route needs more than this.
constexpr std::size_t kMaxPathLength = 8192;
}  // namespace

struct Router::Route {
  std::regex pattern;
  std::map<std::string, AsyncHandler, std::less<>> methods;
  std::optional<std::size_t> bodyLimit;
};

Router::Router() = default;
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

Router& Router::add(const std::string& pattern, std::map<std::string, Handler, std::less<>> methods,
                    std::optional<std::size_t> bodyLimit) {
  std::map<std::string, AsyncHandler, std::less<>> answering;
  for (auto& [method, handler] : methods) {
    answering.emplace(method,
                      [handler = std::move(handler)](Request&& request, std::vector<std::string>&& groups,
                                                     Reply reply) { reply.send(handler(request, groups)); });
  }
  return addAsync(pattern, std::move(answering), bodyLimit);
}

Router& Router::addAsync(const std::string& pattern, std::map<std::string, AsyncHandler, std::less<>> methods,
                         std::optional<std::size_t> bodyLimit) {
  routes_.push_back(Route{std::regex(pattern, std::regex::ECMAScript | std::regex::optimize),
                          std::move(methods), bodyLimit});
  return *this;
}

std::optional<std::size_t> Router::bodyLimit(std::string_view path) const {
  if (path.size() > kMaxPathLength) return std::nullopt;
  for (const auto& route : routes_)
    if (std::regex_match(path.begin(), path.end(), route.pattern)) return route.bodyLimit;
  return std::nullopt;
}

std::optional<std::size_t> Router::largestBodyLimit() const {
  std::optional<std::size_t> largest;
  for (const auto& route : routes_)
    if (route.bodyLimit && (!largest || *route.bodyLimit > *largest)) largest = route.bodyLimit;
  return largest;
}

std::optional<std::size_t> Router::smallestBodyLimit() const {
  std::optional<std::size_t> smallest;
  for (const auto& route : routes_)
    if (route.bodyLimit && (!smallest || *route.bodyLimit < *smallest)) smallest = route.bodyLimit;
  return smallest;
}

void Router::onHandlerError(std::function<void(const Request&, const std::exception&)> hook) {
  errorHook_ = std::move(hook);
}

namespace {

Response methodNotAllowed(const std::map<std::string, AsyncHandler, std::less<>>& methods) {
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

void Router::handle(Request&& request, Reply::Offload offload, std::function<void(Response)> sink) const {
  if (request.path.size() > kMaxPathLength) return sink(statusPage(414));
  std::smatch match;
  for (const auto& route : routes_) {
    if (!std::regex_match(request.path, match, route.pattern)) continue;
    auto handler = route.methods.find(request.method);
    if (handler == route.methods.end()) return sink(methodNotAllowed(route.methods));
    std::vector<std::string> groups;
    for (std::size_t i = 1; i < match.size(); ++i) groups.push_back(percentDecode(match[i].str()));
    // What the error hook names of the request, kept for an answer that fails later.
    Reply reply(std::move(sink), std::move(offload),
                [this, method = request.method, target = request.target,
                 path = request.path](std::exception_ptr failed) {
                  try {
                    std::rethrow_exception(failed);
                  } catch (const std::exception& e) {
                    if (errorHook_) {
                      Request head;
                      head.method = method;
                      head.target = target;
                      head.path = path;
                      errorHook_(head, e);
                    }
                    return failure(describeError(e));
                  } catch (...) {
                    return failure("Error: an unknown error escaped the handler");
                  }
                });
    try {
      handler->second(std::move(request), std::move(groups), reply);
    } catch (...) {
      reply.fail(std::current_exception());
    }
    return;
  }
  sink(statusPage(404));
}

Response Router::handle(const Request& request) const {
  std::optional<Response> answer;
  handle(
      Request(request),
      [](const std::function<void()>& work, const std::function<void()>& then) {
        work();
        if (then) then();
      },
      [&answer](Response r) { answer = std::move(r); });
  if (!answer) return failure("Error: the handler gave no answer");
  return std::move(*answer);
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
