#pragma once
// A small HTTP/1.1 client: one request per connection, with one deadline over connect, write and
// read when a time-out is given.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::http {

struct HttpReply {
  int status = 0;
  std::map<std::string, std::string, std::less<>> headers;  // lower-case names
  std::string body;

  const std::string* header(std::string_view lowerName) const;
};

struct ClientRequest {
  std::string method = "GET";
  std::string target = "/";  // sent as given (no encoding)
  std::string body;
  // Host (unless given here) and Content-Length are added.
  std::vector<std::pair<std::string, std::string>> headers;
};

// Throws qv::TimeoutError when the deadline passes, qv::ConnectionError when the host cannot be
// reached or the connection ends without an answer.
HttpReply send(const std::string& host, int port, const ClientRequest& request,
               std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// Shorthand: contentType is sent when not empty.
HttpReply request(std::string_view method, const std::string& host, int port, std::string_view target,
                  std::string body = "", std::string contentType = "",
                  std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// True when a TCP connection to host:port is accepted within the time-out; it is closed at once.
bool tcpConnects(const std::string& host, int port, std::chrono::milliseconds timeout);

}  // namespace qv::http
