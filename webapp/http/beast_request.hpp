#pragma once
// Reading messages with Beast, shared by the server's connections, the client and the
// request-head fuzz target. Only the Beast room includes this header.
#include <boost/beast/http.hpp>
#include <cctype>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "webapp/http/message.hpp"

namespace qv::http {

using BeastRequest = boost::beast::http::request<boost::beast::http::string_body>;
using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// Reads a complete head (up to its blank line) into the parser, with the checks a lenient
// parser leaves out: 0 when the request may go on, else the status to refuse it with (folded
// lines 400, a transfer coding other than chunked 501, ...).
int readRequestHead(std::string_view head, RequestParser& parser);

// The status that answers a request that could not be read, or 0 when there is nobody to
// answer (the client went away or stopped sending).
int refusalStatus(const boost::system::error_code& ec);

// A message's header fields under lower-case names, repeated fields joined by ", ".
template <class Fields>
std::map<std::string, std::string, std::less<>> lowerCaseHeaders(const Fields& fields) {
  std::map<std::string, std::string, std::less<>> headers;
  for (const auto& field : fields) {
    std::string name(field.name_string());
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto [it, fresh] = headers.try_emplace(std::move(name), field.value());
    if (!fresh) it->second.append(", ").append(field.value());
  }
  return headers;
}

// The request as the handlers see it.
Request toRequest(BeastRequest&& message);

}  // namespace qv::http
