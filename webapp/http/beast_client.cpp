// The client side of the Beast glue. Every call runs asynchronous operations on a private loop,
// so one deadline can bound name resolution, connect, write and read together.
#include <fmt/format.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <climits>
#include <limits>
#include <optional>

#include "core/errors.hpp"
#include "webapp/http/beast_request.hpp"
#include "webapp/http/client.hpp"

namespace qv::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using boost::system::error_code;

namespace {

std::string address(const std::string& host, int port) {
  return "http://" + host + ":" + std::to_string(port);
}

// Runs the loop until its work is done or the deadline passes.
void runWithin(net::io_context& ioc, std::optional<std::chrono::milliseconds> timeout) {
  if (timeout)
    ioc.run_for(*timeout);
  else
    ioc.run();
}

std::string timeoutText(const std::string& host, int port, std::chrono::milliseconds timeout) {
  return fmt::format("No answer from {} within {:g} seconds", address(host, port), timeout.count() / 1000.0);
}

}  // namespace

namespace {

tcp::resolver::results_type loopback(const std::string& host, int port) {
  const std::vector<tcp::endpoint> both = {
      {net::ip::address_v4::loopback(), static_cast<unsigned short>(port)},
      {net::ip::address_v6::loopback(), static_cast<unsigned short>(port)}};
  return tcp::resolver::results_type::create(both.begin(), both.end(), host, std::to_string(port));
}

bool isThisMachinesName(const std::string& host) {
  char name[HOST_NAME_MAX + 1] = {};
  return gethostname(name, sizeof name - 1) == 0 && host == name;
}

// Resolves the host, then calls done(ec, endpoints) on the loop. Literal addresses and
// "localhost" need no look-up, and so no resolver thread: the command line's requests start
// faster. This machine's own name reaches the loopback address when no name service knows it
// (common in containers).
template <class Handler>
void resolveThen(tcp::resolver& resolver, const std::string& host, int port, Handler done) {
  error_code invalid;
  const auto literal = net::ip::make_address(host, invalid);
  std::optional<tcp::resolver::results_type> known;
  if (!invalid) {
    const tcp::endpoint only(literal, static_cast<unsigned short>(port));
    known = tcp::resolver::results_type::create(only, host, std::to_string(port));
  } else if (host == "localhost") {
    known = loopback(host, port);
  }
  if (!known) {
    resolver.async_resolve(
        host, std::to_string(port),
        [host, port, done = std::move(done)](error_code ec, tcp::resolver::results_type found) mutable {
          if (ec && ec != net::error::operation_aborted && isThisMachinesName(host)) {
            return done(error_code{}, loopback(host, port));
          }
          done(ec, std::move(found));
        });
    return;
  }
  net::post(resolver.get_executor(),
            [done = std::move(done), results = std::move(*known)]() mutable { done(error_code{}, results); });
}

}  // namespace

const std::string* HttpReply::header(std::string_view lowerName) const {
  auto it = headers.find(lowerName);
  return it == headers.end() ? nullptr : &it->second;
}

HttpReply send(const std::string& host, int port, const ClientRequest& request,
               std::optional<std::chrono::milliseconds> timeout) {
  net::io_context ioc{1};
  tcp::resolver resolver(ioc);
  beast::tcp_stream stream(ioc);
  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  if (request.method == "HEAD") parser.skip(true);

  bhttp::request<bhttp::string_body> message;
  message.method_string(request.method);
  message.target(request.target);
  message.version(11);
  message.set(bhttp::field::host, host + ":" + std::to_string(port));
  message.set(bhttp::field::user_agent, "Quolvar");
  for (const auto& [name, value] : request.headers) {
    if (beast::iequals(name, "Host")) {
      message.set(bhttp::field::host, value);  // a request names one host
    } else {
      message.insert(name, value);
    }
  }
  message.body() = request.body;
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT") message.prepare_payload();

  error_code failure;
  bool done = false;  // set by the last step or by a failing one
  const char* stage = "resolve";
  auto finish = [&](error_code ec) {
    failure = ec;
    done = true;
  };
  resolveThen(resolver, host, port, [&](error_code ec, tcp::resolver::results_type endpoints) {
    if (ec) return finish(ec);
    stage = "connect";
    stream.async_connect(endpoints, [&](error_code ec, const tcp::endpoint&) {
      if (ec) return finish(ec);
      stage = "write";
      bhttp::async_write(stream, message, [&](error_code ec, std::size_t) {
        if (ec) return finish(ec);
        stage = "read";
        bhttp::async_read(stream, buffer, parser, [&](error_code ec, std::size_t) { finish(ec); });
      });
    });
  });
  runWithin(ioc, timeout);
  if (!done) {
    error_code ignored;
    resolver.cancel();
    stream.socket().close(ignored);
    throw TimeoutError(timeoutText(host, port, *timeout));
  }
  if (failure) {
    if (std::string(stage) == "read" &&
        (failure == bhttp::error::end_of_stream || failure == net::error::eof))
      throw ConnectionError("Connection to " + address(host, port) + " closed without an answer");
    throw ConnectionError("Could not " + std::string(stage) + " " + address(host, port) + ": " +
                          failure.message());
  }
  HttpReply reply;
  auto result = parser.release();
  reply.status = static_cast<int>(result.result_int());
  reply.headers = lowerCaseHeaders(result);
  reply.body = std::move(result.body());
  error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  return reply;
}

HttpReply request(std::string_view method, const std::string& host, int port, std::string_view target,
                  std::string body, std::string contentType,
                  std::optional<std::chrono::milliseconds> timeout) {
  ClientRequest r;
  r.method = std::string(method);
  r.target = std::string(target);
  r.body = std::move(body);
  if (!contentType.empty()) r.headers.emplace_back("Content-Type", std::move(contentType));
  return send(host, port, r, timeout);
}

bool tcpConnects(const std::string& host, int port, std::chrono::milliseconds timeout) {
  net::io_context ioc{1};
  tcp::resolver resolver(ioc);
  tcp::socket socket(ioc);
  bool connected = false;
  resolveThen(resolver, host, port, [&](error_code ec, tcp::resolver::results_type endpoints) {
    if (ec) return;
    net::async_connect(socket, endpoints, [&](error_code ec, const tcp::endpoint&) { connected = !ec; });
  });
  runWithin(ioc, timeout);
  error_code ignored;
  socket.close(ignored);
  return connected;
}

}  // namespace qv::http
