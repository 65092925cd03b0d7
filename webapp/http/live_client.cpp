#include "webapp/http/live_client.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <optional>

#include "core/errors.hpp"

namespace qv::http {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using boost::system::error_code;

struct LiveClient::Impl {
  net::io_context ioc{1};
  websocket::stream<beast::tcp_stream> ws{ioc};
  beast::flat_buffer buffer;

  // Runs what `start` began until it calls back or the deadline passes; the error it ended with.
  template <class Start>
  error_code within(std::chrono::milliseconds timeout, Start start) {
    std::optional<error_code> result;
    start([&result](error_code ec, auto&&...) { result = ec; });
    ioc.restart();
    ioc.run_for(timeout);
    if (result) return *result;
    beast::get_lowest_layer(ws).close();  // ends the operation; the stream is not used again
    ioc.restart();
    ioc.run();
    throw TimeoutError("No message from the live channel within " + std::to_string(timeout.count()) + " ms");
  }
};

LiveClient::LiveClient(int port, std::string target, Headers headers, std::chrono::milliseconds timeout)
    : impl_(std::make_unique<Impl>()) {
  const tcp::endpoint server(net::ip::address_v4::loopback(), static_cast<unsigned short>(port));
  if (auto ec = impl_->within(
          timeout, [&](auto done) { beast::get_lowest_layer(impl_->ws).async_connect(server, done); }))
    throw ConnectionError("Cannot connect to port " + std::to_string(port) + ": " + ec.message());
  impl_->ws.set_option(
      websocket::stream_base::decorator([headers = std::move(headers)](websocket::request_type& r) {
        for (const auto& [name, value] : headers) r.set(name, value);
      }));
  websocket::response_type response;
  const std::string host = "127.0.0.1:" + std::to_string(port);
  if (auto ec =
          impl_->within(timeout, [&](auto done) { impl_->ws.async_handshake(response, host, target, done); }))
    throw ConnectionError("The live channel refused the upgrade: " + std::to_string(response.result_int()));
}

LiveClient::~LiveClient() = default;

void LiveClient::send(std::string_view text, std::chrono::milliseconds timeout) {
  impl_->ws.text(true);
  if (auto ec = impl_->within(timeout, [&](auto done) { impl_->ws.async_write(net::buffer(text), done); }))
    throw ConnectionError("The live channel closed: " + ec.message());
}

LiveClient::Message LiveClient::receive(std::chrono::milliseconds timeout) {
  impl_->buffer.clear();
  if (auto ec = impl_->within(timeout, [&](auto done) { impl_->ws.async_read(impl_->buffer, done); }))
    throw ConnectionError("The live channel closed: " + ec.message());
  return Message{impl_->ws.got_binary(), beast::buffers_to_string(impl_->buffer.data())};
}

}  // namespace qv::http
