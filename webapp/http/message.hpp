#pragma once
// The HTTP request and response as the handlers see them; the Beast room converts them to and
// from the wire.
#include <functional>
#include <map>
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

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Replaces every header of that name (compared without case) by one with this value.
  void setHeader(std::string_view name, std::string value);
  const std::string* header(std::string_view name) const;
};

// A route's handler: the request and the route's captured groups, percent-decoded once.
using Handler = std::function<Response(const Request&, const std::vector<std::string>& groups)>;

// The framework's own small HTML page for a status without a handler's answer (404, 405, ...).
Response statusPage(int status);
std::string_view reasonPhrase(int status);

}  // namespace qv::http
