#pragma once
// Reading a request with Beast, shared by the server's connections and the request-head fuzz
// target. Only the Beast room includes this header.
#include <boost/beast/http.hpp>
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

// The request as the handlers see it.
Request toRequest(BeastRequest&& message);

}  // namespace qv::http
