// An RPC envelope posted to one of the three endpoints (the input's first byte chooses which),
// through the real route table and handlers, the dispatch by name, the simulated instruments
// and the reply writer. Any answer is fine; a crash, a sanitizer report or a hang is not.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "core/errors.hpp"
#include "core/json_wire.hpp"
#include "tests/fuzz/fuzz_server.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  qv::fuzz::FuzzServer& fuzz = qv::fuzz::fuzzServer();
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    if (qv::fuzz::namesASleeper(qv::parseJson(body))) return 0;
  } catch (const qv::Error&) {
  }
  qv::http::Request request;
  request.method = "POST";
  const std::string targets[] = {"/rpc/", "/rpc/1000c1", "/rpc/1000c1/" + fuzz.measurementId};
  request.path = request.target = targets[data[0] % 3];
  request.headers["content-type"] = "application/json";
  request.body = body;
  const qv::http::Response response = fuzz.routes->handle(request);
  if (response.status != 200 && response.status != 500) __builtin_trap();  // only an answer or a failure
  fuzz.keepSmall();
  return 0;
}
