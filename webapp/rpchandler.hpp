#pragma once
// The three RPC endpoints: decode the envelope, run the operation by name through the registry,
// answer the result's JSON text.
#include <nlohmann/json.hpp>
#include <string>

#include "core/api.hpp"
#include "core/log.hpp"
#include "webapp/http/message.hpp"

namespace qv::db {
class QVDB;
}

namespace qv::web {

class RPCHandler {
 public:
  explicit RPCHandler(db::QVDB& db);
  // Decodes a JSON envelope into json_rpc, methodName and params. A request without a
  // Content-Type fails; one that is not JSON leaves them empty, so the post fails.
  void prepare(const http::Request& request);

 protected:
  // The envelope's "args" (a list) and "kwargs" (a mapping); KeyError when one is missing,
  // TypeError when one is of another kind (null included).
  const Value& args() const;
  const Value& kwargs() const;
  // The two as a call, which borrows them from the envelope.
  Call call() const;
  static http::Response jsonReply(std::string text);
  // The reply text of a result, which is emptied on the way.
  static std::string writeResult(Value& result);

  db::QVDB& db;
  Value json_rpc;
  std::string methodName;
  Value params;
  bool acceptsCbor = false;  // the request's Accept asks for CBOR (measurement data only)
  Logger log;
};

// "/rpc/": an operation of the registry, else a function of the library.
class RPCModuleHandler : public RPCHandler {
 public:
  using RPCHandler::RPCHandler;
  http::Response post();
};

// "/rpc/<serial>": an operation of the instrument entry, else of its library object.
class RPCQuolvarHandler : public RPCHandler {
 public:
  using RPCHandler::RPCHandler;
  http::Response post(const std::string& serial);
};

// "/rpc/<serial>/<id>": an operation of the measurement entry, else of its library object.
class RPCMeasurementHandler : public RPCHandler {
 public:
  using RPCHandler::RPCHandler;
  http::Response post(const std::string& qvId, const std::string& measurementId);
};

}  // namespace qv::web
