#include "webapp/rpchandler.hpp"

#include "core/cbor_wire.hpp"
#include "core/errors.hpp"
#include "core/json_wire.hpp"
#include "core/pyhelpers.hpp"
#include "webapp/db/qvdb.hpp"

namespace qv::web {

namespace {
const Logger& rpcLogger() {
  static const Logger log = logger("RPC");
  return log;
}
}  // namespace

RPCHandler::RPCHandler(db::QVDB& registry) : db(registry), log(rpcLogger()) {}

void RPCHandler::prepare(const http::Request& request) {
  const std::string* contentType = request.header("content-type");
  if (contentType == nullptr) throw KeyError("Content-Type");
  if (const std::string* accept = request.header("accept")) {
    // CBOR when the client names it and does not prefer JSON; JSON stays the default.
    const double cbor = http::acceptQuality(*accept, "application/cbor", true);
    acceptsCbor = cbor > 0 && cbor >= http::acceptQuality(*accept, "application/json");
  }
  if (!contentType->starts_with("application/json")) {
    log->warn("No rpc formatting received!");
    return;
  }
  json_rpc = parseJson(request.body);
  const Value& method = getKey(json_rpc, "method");
  if (!method.is_string()) throw TypeError("the method name must be str, not " + typeName(method));
  methodName = method.get<std::string>();
  getKey(json_rpc, "params");
  params = std::move(json_rpc["params"]);  // moved, not copied: it can be large
  if (log->should_log(spdlog::level::debug)) {
    log->debug("{}", request.body);
    log->debug("Method name: {} Parameters: {}", methodName, cutCodePoints(textOf(params), 30));
  }
}

const Value& RPCHandler::args() const {
  const Value& args = getKey(params, "args");
  if (!args.is_array()) throw TypeError("argument after * must be a list, not " + typeName(args));
  return args;
}

const Value& RPCHandler::kwargs() const {
  const Value& kwargs = getKey(params, "kwargs");
  if (!kwargs.is_object()) throw TypeError("argument after ** must be a mapping, not " + typeName(kwargs));
  return kwargs;
}

Call RPCHandler::call() const {
  return Call{Args::borrow(args().get_ref<const Value::array_t&>()), Kwargs::borrow(kwargs())};
}

std::string RPCHandler::writeResult(Value& result) {
  std::string text = toWire(result);
  discard(result);  // replies can be large: release them the cheap way
  return text;
}

http::Response RPCHandler::jsonReply(std::string text) {
  http::Response r;
  r.setHeader("Content-Type", "application/json");
  r.body = std::move(text);
  return r;
}

http::Response RPCModuleHandler::post() {
  const Call c = call();
  Value result;
  try {
    result = db.runModuleFunction(methodName, c);
  } catch (const NotSerializable& e) {
    TypeError error("Type " + e.typeName() + " not serializable");
    for (const auto& frame : e.frames()) error.addFrame(frame);
    throw error;
  }
  std::string text = writeResult(result);
  log->debug("Result >>> {}", text);
  return jsonReply(std::move(text));
}

http::Response RPCQuolvarHandler::post(const std::string& serial) {
  Value result = db.runQuolvarFunction(serial, methodName, args(), kwargs());
  std::string text = writeResult(result);
  if (log->should_log(spdlog::level::debug)) log->debug("Result of the >>> {}", cutCodePoints(text, 30));
  return jsonReply(std::move(text));
}

http::Response RPCMeasurementHandler::post(const std::string& qvId, const std::string& measurementId) {
  log->debug("Getting request for measurement with id '{}'", measurementId);
  const Call c = call();
  log->debug("Measurement recognised");
  Value result = db.runMeasurementFunction(measurementId, methodName, c);
  if (acceptsCbor && (methodName == "getData" || methodName == "getIndex")) {
    http::Response r;
    r.setHeader("Content-Type", "application/cbor");
    r.body = toCbor(result);
    discard(result);
    return r;
  }
  return jsonReply(writeResult(result));
}

}  // namespace qv::web
