#pragma once
// The three RPC endpoints: decode the envelope, run the operation by name through the registry,
// answer the result's JSON text.
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/api.hpp"
#include "core/log.hpp"
#include "webapp/db/document_reads.hpp"
#include "webapp/db/reply_cache.hpp"
#include "webapp/http/message.hpp"

namespace qv::db {
class QVDB;
}

namespace qv::web {

class RPCHandler {
 public:
  // Only the module endpoint reads documents.
  bool readsDocument() const { return false; }
  explicit RPCHandler(db::QVDB& db);
  // Decodes a JSON envelope into json_rpc, methodName and params. A request without a
  // Content-Type fails; one that is not JSON leaves them empty, so the post fails.
  void prepare(const http::Request& request);

  // What the loop makes of a result's written bytes, when not the plain answer.
  using Finish = std::function<http::Response(std::string bytes)>;
  // What an endpoint gives: its answer, or a result too large to write on the loop.
  struct Outcome {
    std::optional<http::Response> answer;
    Value result = nullptr;
    bool cbor = false;  // the result is answered as CBOR
    Finish finish;
    // An answer given later through the reply (a restore, whose backup is written off the loop).
    std::function<void(const http::Reply&)> later = nullptr;
  };
  // Answers through the reply: at once, or once a worker has written the result.
  static void deliver(const http::Reply& reply, Outcome outcome);

 protected:
  // The envelope's "args" (a list) and "kwargs" (a mapping); KeyError when one is missing,
  // TypeError when one is of another kind (null included).
  const Value& args() const;
  const Value& kwargs() const;
  // The two as a call, which borrows them from the envelope.
  Call call() const;
  // A call of that method without arguments: one whose reply text the registry may keep.
  bool keptRead(std::string_view method) const;

  // A write that names in If-Match a revision older than the last change of what it changes
  // (changedAt): the 412 answer; nullopt when the call goes on. Reads and calls without
  // If-Match always go on.
  std::optional<http::Response> staleWrite(std::uint64_t changedAt) const;

  // The outcome of a result: its answer when small, else the result itself.
  static Outcome written(Value result, bool cbor = false, Finish finish = nullptr);
  // The outcome of a read whose text the registry keeps: the kept text, shared, or the result,
  // whose text is kept once written.
  Outcome kept(db::KeptRead read);

  db::QVDB& db;
  Value json_rpc;
  std::string methodName;
  Value params;
  bool acceptsCbor = false;  // the request's Accept asks for CBOR (measurement data only)
  std::optional<std::string> ifMatch;
  Logger log;
};

// "/rpc/": an operation of the registry, else a function of the library.
class RPCModuleHandler : public RPCHandler {
 public:
  using RPCHandler::RPCHandler;
  Outcome post();
  // What needs no registry, on any thread (after prepare): the document that getDict, load or
  // loadFromString names is read and checked. Arguments those operations would refuse are left
  // for post to refuse.
  void read(const std::string& databasePath);
  bool readsDocument() const { return db::DocumentReads::reads(methodName); }

 private:
  Value applyRead();
  // A restore's outcome: answered once its backup was written off the loop and it was applied.
  Outcome restore();
  std::optional<db::DocumentReads> reads_;
};

// "/rpc/<serial>": an operation of the instrument entry, else of its library object.
class RPCQuolvarHandler : public RPCHandler {
 public:
  using RPCHandler::RPCHandler;
  Outcome post(const std::string& serial);
};

// "/rpc/<serial>/<id>": an operation of the measurement entry, else of its library object.
class RPCMeasurementHandler : public RPCHandler {
 public:
  using RPCHandler::RPCHandler;
  Outcome post(const std::string& qvId, const std::string& measurementId);
};

// Serves the three endpoints with what needs no registry off the loop: the envelope of a large
// body is decoded, and the module's documents are read, on a worker thread; the registry's step
// then runs on the loop.
void serveModule(db::QVDB& db, http::Request&& request, http::Reply reply);
void serveInstrument(db::QVDB& db, http::Request&& request, std::string serial, http::Reply reply);
void serveMeasurement(db::QVDB& db, http::Request&& request, std::string serial, std::string id,
                      http::Reply reply);

}  // namespace qv::web
