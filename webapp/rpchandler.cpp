#include "webapp/rpchandler.hpp"

#include <algorithm>
#include <functional>
#include <memory>

#include "core/cbor_wire.hpp"
#include "core/errors.hpp"
#include "core/json_wire.hpp"
#include "core/pyhelpers.hpp"
#include "webapp/db/change_log.hpp"
#include "webapp/db/quolvar_all.hpp"
#include "webapp/db/qvdb.hpp"
#include "webapp/restore_off_loop.hpp"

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
  if (const std::string* condition = request.header("if-match")) ifMatch = *condition;
  if (!contentType->starts_with("application/json")) {
    log->warn("No rpc formatting received!");
    return;
  }
  json_rpc = parseJsonKeeping(request.body, {"method", "params"});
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

bool RPCHandler::keptRead(std::string_view method) const {
  return methodName == method && args().empty() && kwargs().empty();
}

Call RPCHandler::call() const {
  return Call{Args::borrow(args().get_ref<const Value::array_t&>()), Kwargs::borrow(kwargs())};
}

namespace {

// Writing more text than this holds the loop for about a millisecond.
constexpr std::size_t kWriteOnLoopBytes = std::size_t{1} << 20;

// The result's bytes, JSON or CBOR; the result is emptied on the way.
std::string encoded(Value& result, bool cbor) {
  std::string bytes = cbor ? toCbor(result) : toWire(result);
  discard(result);  // replies can be large: release them the cheap way
  return bytes;
}

http::Response answerOf(std::string bytes, bool cbor) {
  http::Response r;
  r.setHeader("Content-Type", cbor ? "application/cbor" : "application/json");
  r.body = std::move(bytes);
  return r;
}

// Every answer says which run of the server made it and the revision it reflects.
http::Response stamped(http::Response response, const std::string& runId, std::uint64_t revision) {
  response.setHeader("X-Quolvar-Run-Id", runId);
  response.setHeader("X-Quolvar-Revision", std::to_string(revision));
  return response;
}

// The revision an If-Match value names: "41", "\"41\"" or "\"<run id>-41\"" (W/ allowed);
// nullopt when it names none of this run.
std::optional<std::uint64_t> matchedRevision(std::string_view value, const std::string& runId) {
  value = strip(value);
  if (value.starts_with("W/")) value.remove_prefix(2);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  if (const auto dash = value.find('-'); dash != std::string_view::npos) {
    if (value.substr(0, dash) != runId) return std::nullopt;
    value.remove_prefix(dash + 1);
  }
  if (value.empty() || value.size() > 19 ||
      !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::stoull(std::string(value));
}

http::Response sharedJson(db::SharedText text) {
  http::Response r;
  r.setHeader("Content-Type", "application/json");
  r.shared = std::move(text);
  return r;
}

}  // namespace

RPCHandler::Outcome RPCHandler::written(Value result, bool cbor, Finish finish) {
  if (estimatedWireText(result) >= kWriteOnLoopBytes)
    return Outcome{std::nullopt, std::move(result), cbor, std::move(finish)};
  std::string bytes = encoded(result, cbor);
  return Outcome{finish ? finish(std::move(bytes)) : answerOf(std::move(bytes), cbor), nullptr, cbor,
                 nullptr};
}

RPCHandler::Outcome RPCHandler::kept(db::KeptRead read) {
  if (read.kept) return Outcome{sharedJson(std::move(read.kept)), nullptr, false, nullptr};
  Value result = std::move(read.result);
  auto keeping = std::make_shared<db::KeptRead>(std::move(read));
  return written(std::move(result), false, [&registry = db, keeping](std::string text) {
    return sharedJson(registry.keepReply(std::move(*keeping), std::move(text)));
  });
}

std::optional<http::Response> RPCHandler::staleWrite(std::uint64_t changedAt) const {
  if (!ifMatch || db::QVDB::onlyReads(methodName) || strip(*ifMatch) == "*") return std::nullopt;
  const db::ChangeLog& log = db::changeLog();
  const auto seen = matchedRevision(*ifMatch, log.runId());
  if (seen && *seen >= changedAt && *seen <= log.revision()) return std::nullopt;
  std::string given(strip(*ifMatch));
  if (seen) given = std::to_string(*seen);
  return http::plainText(412, "changed by another client since revision " + given);
}

void RPCHandler::deliver(const http::Reply& reply, Outcome outcome) {
  if (outcome.later) return outcome.later(reply);
  const db::ChangeLog& log = db::changeLog();
  if (outcome.answer) return reply.send(stamped(std::move(*outcome.answer), log.runId(), log.revision()));
  // A result is a value of its own, holding nothing of the registry: its bytes are written on a
  // worker while the loop serves other requests; only what becomes of them (kept) is the loop's.
  struct Job {
    Outcome outcome;
    std::string bytes;
  };
  auto job = std::make_shared<Job>(Job{std::move(outcome), {}});
  reply.afterWork([job] { job->bytes = encoded(job->outcome.result, job->outcome.cbor); },
                  [job, runId = log.runId(), revision = log.revision()] {
                    Outcome& o = job->outcome;
                    return stamped(
                        o.finish ? o.finish(std::move(job->bytes)) : answerOf(std::move(job->bytes), o.cbor),
                        runId, revision);
                  });
}

void RPCModuleHandler::read(const std::string& databasePath) {
  if (!db::DocumentReads::reads(methodName)) return;
  reads_.emplace(databasePath);
  try {
    reads_->api().invoke(*reads_, methodName, call());
  } catch (const TypeError&) {
    reads_.reset();  // arguments the operation refuses: the registry's own call says why
  }
}

Value RPCModuleHandler::applyRead() {
  try {
    return reads_->apply(db);
  } catch (Error& e) {
    e.addFrame(reads_->className() + "." + methodName);  // as the registry's own call shows it
    throw;
  }
}

RPCHandler::Outcome RPCModuleHandler::restore() {
  // As the registry's own call shows its failures.
  auto mark = [frame = reads_->className() + "." + methodName](Error& e) { e.addFrame(frame); };
  std::shared_ptr<db::PendingRestore> pending;
  try {
    pending = reads_->begin(db);
  } catch (Error& e) {
    mark(e);
    throw;
  }
  Outcome out;
  out.later = [&registry = db, pending, mark](const http::Reply& reply) {
    finishRestoreOffLoop(
        registry, pending, reply,
        [](Value result) {
          const db::ChangeLog& log = db::changeLog();  // on the loop, once the set-up is in place
          return stamped(answerOf(toWire(result), false), log.runId(), log.revision());
        },
        mark);
  };
  return out;
}

RPCHandler::Outcome RPCModuleHandler::post() {
  const Call c = call();
  if (reads_ && reads_->restores()) return restore();
  if (!reads_ && keptRead("scanQuolvar")) return kept(db.scanRead());
  Value result;
  try {
    result = reads_ ? applyRead() : db.runModuleFunction(methodName, c);
  } catch (const NotSerializable& e) {
    TypeError error("Type " + e.typeName() + " not serializable");
    for (const auto& frame : e.frames()) error.addFrame(frame);
    throw error;
  }
  Outcome out = written(std::move(result));
  if (out.answer) log->debug("Result >>> {}", out.answer->body);
  return out;
}

RPCHandler::Outcome RPCQuolvarHandler::post(const std::string& serial) {
  if (keptRead("getSettings")) return kept(db.instrumentSettingsRead(serial));
  if (ifMatch) {
    const db::QuolvarAll* entry = nullptr;
    try {
      entry = &db.getQuolvarById(serial);
    } catch (const Error&) {  // the call itself says so
    }
    if (auto refusal = entry ? staleWrite(db::changeLog().instrumentChangedAt(entry->id())) : std::nullopt)
      return Outcome{std::move(refusal), nullptr, false, nullptr};
  }
  Outcome out = written(db.runQuolvarFunction(serial, methodName, args(), kwargs()));
  if (out.answer && log->should_log(spdlog::level::debug))
    log->debug("Result of the >>> {}", cutCodePoints(out.answer->body, 30));
  return out;
}

RPCHandler::Outcome RPCMeasurementHandler::post(const std::string& qvId, const std::string& measurementId) {
  log->debug("Getting request for measurement with id '{}'", measurementId);
  const Call c = call();
  log->debug("Measurement recognised");
  if (keptRead("getSettings")) return kept(db.measurementSettingsRead(measurementId));
  if (ifMatch && db.measurementExists(measurementId)) {
    if (auto refusal = staleWrite(db::changeLog().measurementChangedAt(measurementId)))
      return Outcome{std::move(refusal), nullptr, false, nullptr};
  }
  return written(db.runMeasurementFunction(measurementId, methodName, c),
                 acceptsCbor && (methodName == "getData" || methodName == "getIndex"));
}

namespace {

// Decoding a body this large holds the loop for less than a millisecond.
constexpr std::size_t kDecodeOnLoopBytes = 64 << 10;

// Prepares the handler, on a worker when its body is large, with `read` there too; then answers
// what `post` gives on the loop. `read` is left out (nullptr) where nothing more is read.
template <class Handler>
void serveEnvelope(std::shared_ptr<Handler> handler, http::Request&& request, http::Reply reply,
                   std::function<void()> read, std::function<RPCHandler::Outcome()> post) {
  auto answer = [post = std::move(post)](const http::Reply& r) { RPCHandler::deliver(r, post()); };
  if (request.body.size() <= kDecodeOnLoopBytes) {
    handler->prepare(request);
    if (!read || !handler->readsDocument()) return answer(reply);
    return reply.afterWorkThen(std::move(read), std::move(answer));
  }
  auto body = std::make_shared<http::Request>(std::move(request));
  reply.afterWorkThen(
      [handler, body, read = std::move(read)] {
        handler->prepare(*body);
        body->body.clear();
        body->body.shrink_to_fit();
        if (read) read();
      },
      std::move(answer));
}

}  // namespace

void serveModule(db::QVDB& db, http::Request&& request, http::Reply reply) {
  auto handler = std::make_shared<RPCModuleHandler>(db);
  // Read where the registry is, so that no worker reads it.
  std::function<void()> read = [handler, path = db.databasePath] { handler->read(path); };
  serveEnvelope(handler, std::move(request), std::move(reply), std::move(read),
                [handler] { return handler->post(); });
}

void serveInstrument(db::QVDB& db, http::Request&& request, std::string serial, http::Reply reply) {
  auto handler = std::make_shared<RPCQuolvarHandler>(db);
  serveEnvelope(handler, std::move(request), std::move(reply), nullptr,
                [handler, serial = std::move(serial)] { return handler->post(serial); });
}

void serveMeasurement(db::QVDB& db, http::Request&& request, std::string serial, std::string id,
                      http::Reply reply) {
  auto handler = std::make_shared<RPCMeasurementHandler>(db);
  serveEnvelope(
      handler, std::move(request), std::move(reply), nullptr,
      [handler, serial = std::move(serial), id = std::move(id)] { return handler->post(serial, id); });
}

}  // namespace qv::web
