#pragma once
// The HTTP request and response as the handlers see them; the Beast room converts them to and
// from the wire.
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::http {

struct Request {
  std::string method;                                       // as sent: "GET", "POST", ...
  std::string target;                                       // path and query as sent
  std::string path;                                         // the target before "?", not decoded
  std::string query;                                        // the target after "?", empty when there is none
  std::map<std::string, std::string, std::less<>> headers;  // lower-case names; repeats joined by ", "
  std::string body;

  // The header's value, or nullptr when it is absent. The name is given in lower case.
  const std::string* header(std::string_view lowerName) const;
};

// Part of an open file as an answer's body: sent a piece at a time, so that memory stays the same
// whatever the file's size. Owns the descriptor.
struct FileSpan {
  FileSpan(int fd, std::uint64_t offset, std::uint64_t length) : fd(fd), offset(offset), length(length) {}
  ~FileSpan();
  FileSpan(const FileSpan&) = delete;
  FileSpan& operator=(const FileSpan&) = delete;
  int fd;
  std::uint64_t offset, length;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // A body kept elsewhere for many answers (a kept reply text): sent without a copy, in place of
  // `body`.
  std::shared_ptr<const std::string> shared;
  // A body read from a file as it is sent, in place of the two above.
  std::shared_ptr<FileSpan> file = nullptr;

  std::string_view text() const { return shared ? std::string_view(*shared) : std::string_view(body); }

  // Replaces every header of that name (compared without case) by one with this value.
  void setHeader(std::string_view name, std::string value);
  const std::string* header(std::string_view name) const;
};

// The quality (0 to 1) that an Accept header gives a media type ("type/subtype", lower case):
// that of the most specific range matching it (the type itself, "type/*", "*/*"), 0 when none
// does. With `named` only a range naming the type itself counts.
double acceptQuality(std::string_view accept, std::string_view mediaType, bool named = false);

// A route's handler: the request and the route's captured groups, percent-decoded once.
using Handler = std::function<Response(const Request&, const std::vector<std::string>& groups)>;

// The answer to one request, given once, on the loop, possibly after the handler has returned:
// the connection waits for it and answers its requests in the order they came. Work that needs
// no registry (reading a document or a file) runs on a worker thread through afterWork, and
// only its continuation runs on the loop.
class Reply {
 public:
  // Runs `work` somewhere, then `then` (when there is one) on the loop.
  using Offload = std::function<void(std::function<void()> work, std::function<void()> then)>;
  // Turns a failure into its answer (the router's 500 with the trace).
  using Failure = std::function<Response(std::exception_ptr)>;

  Reply(std::function<void(Response)> sink, Offload offload, Failure failure);

  void send(Response response) const;
  void fail(std::exception_ptr failure) const;
  // Runs `work` on a worker thread, then `apply` on the loop, and answers what apply returns.
  // A failure of either is answered as a handler's escaping error is. What both hold is freed
  // on a worker.
  void afterWork(std::function<void()> work, std::function<Response()> apply) const;
  // The same, with `next` answering on the loop through the reply it is given: at once, or
  // after more work of its own.
  void afterWorkThen(std::function<void()> work, std::function<void(const Reply&)> next) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// A handler that answers through its Reply, now or later. It owns the request.
using AsyncHandler = std::function<void(Request&& request, std::vector<std::string>&& groups, Reply reply)>;

// A handler that needs nothing of the loop (it serves files, say), run wholly on a worker thread.
AsyncHandler offLoop(Handler handler);

// The framework's own small HTML page for a status without a handler's answer (404, 405, ...).
Response statusPage(int status);
// An answer of that status whose body is the text given (UTF-8).
Response plainText(int status, std::string text);
std::string_view reasonPhrase(int status);

}  // namespace qv::http
