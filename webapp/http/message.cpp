#include "webapp/http/message.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

namespace qv::http {

namespace {
bool sameName(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}
}  // namespace

struct Reply::State {
  std::function<void(Response)> sink;
  Offload offload;
  Failure failure;
  bool sent = false;
};

Reply::Reply(std::function<void(Response)> sink, Offload offload, Failure failure)
    : state_(std::make_shared<State>(State{std::move(sink), std::move(offload), std::move(failure)})) {}

void Reply::send(Response response) const {
  if (std::exchange(state_->sent, true)) return;
  state_->sink(std::move(response));
}

void Reply::fail(std::exception_ptr failure) const { send(state_->failure(std::move(failure))); }

void Reply::afterWork(std::function<void()> work, std::function<Response()> apply) const {
  auto failed = std::make_shared<std::exception_ptr>();
  state_->offload(
      [work = std::move(work), failed] {
        try {
          work();
        } catch (...) {
          *failed = std::current_exception();
        }
      },
      [reply = *this, apply = std::move(apply), failed] {
        if (*failed) return reply.fail(*failed);
        try {
          reply.send(apply());
        } catch (...) {
          reply.fail(std::current_exception());
        }
      });
}

const std::string* Request::header(std::string_view lowerName) const {
  auto it = headers.find(lowerName);
  return it == headers.end() ? nullptr : &it->second;
}

void Response::setHeader(std::string_view name, std::string value) {
  std::erase_if(headers, [&](const auto& h) { return sameName(h.first, name); });
  headers.emplace_back(std::string(name), std::move(value));
}

const std::string* Response::header(std::string_view name) const {
  for (const auto& h : headers)
    if (sameName(h.first, name)) return &h.second;
  return nullptr;
}

std::string_view reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    default:
      return "Unknown";
  }
}

Response statusPage(int status) {
  Response r;
  r.status = status;
  const std::string title = std::to_string(status) + ": " + std::string(reasonPhrase(status));
  r.setHeader("Content-Type", "text/html; charset=UTF-8");
  r.body = "<html><title>" + title + "</title><body>" + title + "</body></html>";
  return r;
}

}  // namespace qv::http
