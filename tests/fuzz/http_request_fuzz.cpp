// Raw request bytes as a connection receives them: the head checks and the parser the server
// uses, then the request through the real route table and handlers.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/errors.hpp"
#include "core/json_wire.hpp"
#include "tests/fuzz/fuzz_server.hpp"
#include "webapp/http/beast_request.hpp"
#include "webapp/http/request_head.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qv::fuzz::FuzzServer& fuzz = qv::fuzz::fuzzServer();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::size_t searched = 0;
  const std::size_t length = qv::http::headLength(bytes, searched);
  if (length == 0) return 0;
  qv::http::RequestParser parser;
  parser.header_limit(64 * 1024);
  parser.body_limit(1 << 20);
  if (qv::http::readRequestHead(bytes.substr(0, length), parser) != 0) return 0;
  std::string_view rest = bytes.substr(length);
  while (!parser.is_done()) {
    boost::system::error_code ec;
    const std::size_t used = parser.put(boost::asio::buffer(rest.data(), rest.size()), ec);
    // need_more: the input ends inside the body, which a connection would wait for; any other
    // error is answered with its status
    if (ec || used == 0) return 0;
    rest.remove_prefix(used);
  }
  qv::http::Request request = qv::http::toRequest(parser.release());
  if (request.method == "DELETE") return 0;  // the stop request: it ends the server being fuzzed
  try {
    if (qv::fuzz::namesASleeper(qv::parseJson(request.body))) return 0;
  } catch (const qv::Error&) {
  }
  (void)fuzz.routes->handle(request);
  fuzz.keepSmall();
  return 0;
}
