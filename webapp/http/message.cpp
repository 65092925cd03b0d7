#include "webapp/http/message.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <utility>

namespace qv::http {

FileSpan::~FileSpan() { ::close(fd); }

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
  afterWorkThen(std::move(work), [apply = std::move(apply)](const Reply& reply) { reply.send(apply()); });
}

void Reply::afterWorkThen(std::function<void()> work, std::function<void(const Reply&)> next) const {
  auto failed = std::make_shared<std::exception_ptr>();
  state_->offload(
      [work = std::move(work), failed] {
        try {
          work();
        } catch (...) {
          *failed = std::current_exception();
        }
      },
      [reply = *this, next = std::move(next), failed]() mutable {
        auto made = std::move(next);
        if (*failed) {
          reply.fail(*failed);
        } else {
          try {
            made(reply);
          } catch (...) {
            reply.fail(std::current_exception());
          }
        }
        // What the answer was made from (a large document, say) is freed on a worker too.
        reply.state_->offload([made = std::move(made)] {}, nullptr);
      });
}

AsyncHandler offLoop(Handler handler) {
  return [handler = std::move(handler)](Request&& request, std::vector<std::string>&& groups, Reply reply) {
    struct Job {
      Request request;
      std::vector<std::string> groups;
      Response response;
    };
    auto job = std::make_shared<Job>(Job{std::move(request), std::move(groups), {}});
    reply.afterWork([handler, job] { job->response = handler(job->request, job->groups); },
                    [job] { return std::move(job->response); });
  };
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

namespace {
std::string_view trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Cuts the text before the first separator off `rest` and returns it.
std::string_view nextItem(std::string_view& rest, char separator) {
  const auto at = rest.find(separator);
  const std::string_view item = rest.substr(0, at);
  rest = at == std::string_view::npos ? std::string_view{} : rest.substr(at + 1);
  return trimmed(item);
}

// How closely a media range matches the type: 3 the type itself, 2 "type/*", 1 "*/*", 0 not.
int specificity(std::string_view range, std::string_view mediaType) {
  if (sameName(range, mediaType)) return 3;
  const std::string_view type = mediaType.substr(0, mediaType.find('/') + 1);  // with the slash
  if (range.size() == type.size() + 1 && sameName(range.substr(0, type.size()), type) && range.back() == '*')
    return 2;
  return range == "*/*" ? 1 : 0;
}
}  // namespace

double acceptQuality(std::string_view accept, std::string_view mediaType, bool named) {
  int best = 0;
  double quality = 0;
  while (!accept.empty()) {
    std::string_view params = nextItem(accept, ',');
    const int match = specificity(nextItem(params, ';'), mediaType);
    if (match <= best || (named && match != 3)) continue;
    double q = 1;
    while (!params.empty()) {
      const std::string_view param = nextItem(params, ';');
      if (param.size() > 2 && sameName(param.substr(0, 2), "q="))
        q = std::strtod(std::string(param.substr(2)).c_str(), nullptr);
    }
    best = match;
    quality = std::clamp(q, 0.0, 1.0);
  }
  return quality;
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

Response plainText(int status, std::string text) {
  Response r;
  r.status = status;
  r.setHeader("Content-Type", "text/plain; charset=UTF-8");
  r.body = std::move(text);
  return r;
}

}  // namespace qv::http
