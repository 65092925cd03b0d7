// The live channel against the real server: every writing operation sends its notice, a client
// that comes back gets what it missed (or a resync), subscribers get frames and their end, a
// client that reads nothing is given the newest frame and a count of the skipped ones, the
// upgrade is checked as every route is, and a stale conditional write changes nothing.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "core/errors.hpp"
#include "core/json_wire.hpp"
#include "tests/e2e/app_process.hpp"
#include "tests/support/cbor_reply.hpp"
#include "webapp/http/live_client.hpp"

namespace qv::e2e {
namespace {

using namespace std::chrono_literals;
using http::LiveClient;

constexpr char kSerial[] = "1002c1";

std::string envelope(const std::string& method, const Value& args = Value::array(),
                     const Value& kwargs = Value::object()) {
  return toWire(Value{{"method", method}, {"params", {{"args", args}, {"kwargs", kwargs}}}});
}

std::uint64_t revisionOf(const http::HttpReply& reply) {
  const std::string* revision = reply.header("x-quolvar-revision");
  return revision ? std::stoull(*revision) : 0;
}

// The next text message (binary frames skipped) as JSON.
Value nextText(LiveClient& client, std::chrono::milliseconds within = 5s) {
  while (true) {
    LiveClient::Message m = client.receive(within);
    if (!m.binary) return parseJson(m.data);
  }
}

Value nextOfKind(LiveClient& client, const std::string& kind, std::chrono::milliseconds within = 5s) {
  while (true) {
    Value m = nextText(client, within);
    if (m["kind"] == kind) return m;
  }
}

class LiveChannel : public ::testing::Test {
 protected:
  http::HttpReply call(const std::string& target, const std::string& method,
                       const Value& args = Value::array(), const Value& kwargs = Value::object(),
                       const Headers& headers = {}) {
    Headers all = {{"Content-Type", "application/json"}};
    all.insert(all.end(), headers.begin(), headers.end());
    return app.call("POST", target, envelope(method, args, kwargs), all);
  }
  Value ok(const std::string& target, const std::string& method, const Value& args = Value::array(),
           const Value& kwargs = Value::object()) {
    const auto reply = call(target, method, args, kwargs);
    EXPECT_EQ(reply.status, 200) << method << " on " << target << "\n" << reply.body;
    return reply.status == 200 ? parseJson(reply.body) : Value();
  }
  std::string measurement(const std::string& className, const Value& args) {
    return ok("/rpc/", "createMeasurement", Value::array({kSerial, className, args}))[0];
  }

  AppTree tree_;
  AppProcess app{tree_};
};

TEST_F(LiveChannel, EveryWritingOperationSendsItsNotice) {
  ok("/rpc/", "createQuolvar", Value::array({kSerial}));
  const std::string histogram = measurement("Histogram", Value::parse("[1, 2, 10, 64]"));
  const std::string other = measurement("Countrate", Value::parse("[[1, 2]]"));
  const std::string onInstrument = std::string("/rpc/") + kSerial;
  const std::string onHistogram = onInstrument + "/" + histogram;
  const Value document = ok("/rpc/", "toDict");

  LiveClient client(app.port());
  ASSERT_EQ(nextText(client)["kind"], "greeting");

  struct Case {
    std::string target, method;  // an RPC call, or a form posted to /upload
    Value args;
    std::string what, action;  // the notice it must send
    std::string id;            // the id the notice names, when it names one
  };
  const std::string form =
      "--XyZ\r\nContent-Disposition: form-data; name=\"method\"\r\n\r\nload_configuration\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"set-up.json\"\r\n"
      "Content-Type: application/json\r\n\r\n" +
      toWire(document) + "\r\n--XyZ--\r\n";
  const std::vector<Case> cases = {
      {onInstrument, "setName", Value::array({"lab"}), "instrument", "setName", kSerial},
      {onInstrument, "setTriggerLevel", Value::array({1, 0.25}), "channel", "setTriggerLevel", kSerial},
      {onInstrument, "setConditionalFilter", Value::parse("[[1], [2]]"), "channel", "setConditionalFilter",
       kSerial},
      {onInstrument, "handleSoftwareClock", Value::array(), "clock", "handleSoftwareClock", kSerial},
      {onInstrument, "initDefaultQuolvarNetworkState", Value::array(), "sharing",
       "initDefaultQuolvarNetworkState", kSerial},
      {onHistogram, "stop", Value::array(), "measurement", "stop", histogram},
      {onHistogram, "start", Value::array(), "measurement", "start", histogram},
      {onHistogram, "clear", Value::array(), "measurement", "clear", histogram},
      {onHistogram, "setName", Value::array({"peaks"}), "measurement", "setName", histogram},
      {onHistogram, "setHasLogYAxis", Value::array({true}), "measurement", "setHasLogYAxis", histogram},
      {onHistogram, "startRecording", Value::array(), "measurement", "startRecording", histogram},
      {onHistogram, "stopRecording", Value::array(), "measurement", "stopRecording", histogram},
      // a name nobody knows, which fails: a possible change all the same
      {onHistogram, "noSuchOperation", Value::array(), "measurement", "noSuchOperation", histogram},
      {onHistogram, "startFor", Value::array({200000000000LL}), "measurement", "startFor", histogram},
      {"/rpc/", "createMeasurement", Value::parse(R"(["1002c1", "Counter", [[1], 1000000, 5]])"),
       "measurement", "created", ""},
      {"/rpc/", "removeMeasurementById", Value::array({other}), "measurement", "removed", other},
      {"/rpc/", "loadFromString", Value::array({toWire(document)}), "registry", "restore", ""},
      {"/upload", "", Value(), "registry", "restore", ""},
      {"/rpc/", "setLogLevel", Value::array({20}), "library", "setLogLevel", ""},
      {onInstrument, "freeQuolvar", Value::array(), "instrument", "freed", kSerial},
      {"/rpc/", "createQuolvar", Value::array({kSerial}), "instrument", "opened", kSerial},
      {"/rpc/", "reset", Value::array(), "registry", "reset", ""},
  };
  std::uint64_t revision = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method.empty() ? c.target : c.method);
    const auto reply = c.method.empty() ? app.call("POST", c.target, form,
                                                   {{"Content-Type", "multipart/form-data; boundary=XyZ"}})
                                        : call(c.target, c.method, c.args);
    if (reply.status == 200 && !c.method.empty()) {
      EXPECT_NE(reply.header("x-quolvar-revision"), nullptr);
    }
    // The notices of the change arrive in order; the one named must be among them.
    Value notice;
    try {
      do {
        notice = nextOfKind(client, "notice");
        EXPECT_GT(notice["revision"].get<std::uint64_t>(), revision) << "in order";
        revision = notice["revision"];
      } while (notice["what"] != c.what || notice["action"] != c.action);
    } catch (const TimeoutError&) {
      ADD_FAILURE() << "no notice " << c.what << " " << c.action;
      continue;
    }
    if (!c.id.empty()) {
      EXPECT_EQ(notice["ids"], Value::array({c.id}));
    }
  }
}

TEST_F(LiveChannel, AClientComingBackGetsWhatItMissedOrAResync) {
  Value greeting;
  {
    LiveClient first(app.port());
    greeting = nextText(first);
  }
  ok("/rpc/", "createQuolvar", Value::array({kSerial}));
  ok(std::string("/rpc/") + kSerial, "setName", Value::array({"lab"}));
  const std::uint64_t seen = greeting["revision"];

  LiveClient again(app.port());
  const Value now = nextText(again);
  EXPECT_EQ(now["runId"], greeting["runId"]);
  ASSERT_EQ(now["revision"].get<std::uint64_t>(), seen + 2);
  again.send(toWire(Value{{"kind", "resume"}, {"runId", greeting["runId"]}, {"revision", seen}}));
  const Value opened = nextText(again);
  const Value renamed = nextText(again);
  EXPECT_EQ(opened["revision"].get<std::uint64_t>(), seen + 1);
  EXPECT_EQ(opened["action"], "opened");
  EXPECT_EQ(renamed["action"], "setName");

  struct Case {
    const char* why;
    Value runId;
    std::uint64_t revision;
  };
  const Case resyncs[] = {
      {"another run", "0123456789abcdef", seen},
      {"a revision never reached", greeting["runId"], seen + 10},
  };
  for (const Case& c : resyncs) {
    again.send(toWire(Value{{"kind", "resume"}, {"runId", c.runId}, {"revision", c.revision}}));
    const Value answer = nextText(again);
    EXPECT_EQ(answer["kind"], "resync") << c.why;
    EXPECT_EQ(answer["revision"], seen + 2) << c.why;
  }
  again.send("{\"kind\": \"resume\"}");
  EXPECT_EQ(nextText(again)["kind"], "error");
}

TEST_F(LiveChannel, SubscribersGetFramesHistoryFirstAndTheEndWhenTheMeasurementGoes) {
  ok("/rpc/", "createQuolvar", Value::array({kSerial}));
  const std::string histogram = measurement("Histogram", Value::parse("[1, 2, 10, 64]"));
  const std::string rates = measurement("Countrate", Value::parse("[[1, 2, 3]]"));
  LiveClient client(app.port());
  nextText(client);

  client.send(R"({"kind": "subscribe", "measurement": ")" + histogram +
              R"(", "rate": 500, "format": "json"})");
  const Value subscribed = nextText(client);
  EXPECT_EQ(subscribed["rate"], 50.0) << "at most 50 a second";
  const Value frame = nextOfKind(client, "data");
  EXPECT_EQ(frame["measurement"], histogram);
  EXPECT_EQ(frame["data"].size(), 64u);
  EXPECT_GT(frame["time"].get<double>(), 1.7e9);
  EXPECT_EQ(frame["skipped"], 0);

  // The server reads count rates whether anyone watches: a later subscriber gets them first.
  Value history;
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    client.send(R"({"kind": "subscribe", "measurement": ")" + rates + R"(", "format": "cbor"})");
    LiveClient::Message m;
    do m = client.receive();
    while (!m.binary);
    history = test::readCbor(m.data);
    ASSERT_EQ(history["kind"], "history") << "the history comes before any frame";
    if (history["times"].size() >= 2) break;
  }
  ASSERT_GE(history["times"].size(), 2u);
  EXPECT_EQ(history["data"][0].size(), 3u) << "one rate per channel";

  ok("/rpc/", "removeMeasurementById", Value::array({histogram}));
  const Value ended = nextOfKind(client, "ended");
  EXPECT_EQ(ended, Value({{"kind", "ended"}, {"measurement", histogram}, {"reason", "removed"}}));
  client.send(R"({"kind": "subscribe", "measurement": "999"})");
  EXPECT_EQ(nextOfKind(client, "ended")["reason"], "unknown");
}

TEST_F(LiveChannel, AClientThatReadsNothingIsGivenTheNewestFrameAndTheCountSkipped) {
  ok("/rpc/", "createQuolvar", Value::array({kSerial}));
  // Frames of megabytes: the socket's buffers fill within a few frames.
  const std::string large = measurement("Histogram", Value::parse("[1, 2, 10, 200000]"));
  LiveClient client(app.port());
  nextText(client);
  client.send(R"({"kind": "subscribe", "measurement": ")" + large + R"(", "rate": 50, "format": "cbor"})");
  nextOfKind(client, "subscribed");
  // Reads nothing while the server reads on at 50 a second; its probe still answers at once.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(app.call("PUT", "/").status, 200);
  std::uint64_t skipped = 0;
  for (int frames = 0; frames < 100 && skipped == 0; ++frames) {
    const auto m = client.receive(10s);
    if (m.binary) skipped = test::readCbor(m.data)["skipped"].get<std::uint64_t>();
  }
  EXPECT_GT(skipped, 0u) << "frames are replaced, never queued without bound";
}

TEST_F(LiveChannel, TheUpgradeIsCheckedAsEveryRouteIs) {
  const Headers upgrade = {{"Connection", "Upgrade"},
                           {"Upgrade", "websocket"},
                           {"Sec-WebSocket-Version", "13"},
                           {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
  const std::string token = "lab-Token_42-0123456789";
  AppProcess guarded(tree_, {"--mock", "--token", token});
  // The cookie a page's visit to the address with the token was given.
  const auto visit = guarded.call("GET", "/?token=" + token);
  ASSERT_NE(visit.header("set-cookie"), nullptr);
  const std::string cookie = visit.header("set-cookie")->substr(0, visit.header("set-cookie")->find(';'));
  struct Case {
    const char* why;
    const AppProcess* server;
    std::string target;
    Headers headers;
    int status;
  };
  const Case cases[] = {
      {"open", &app, "/live", {}, 101},
      {"a page of this server",
       &app,
       "/live",
       {{"Origin", "http://localhost:" + std::to_string(app.port())}},
       101},
      {"a page of another site", &app, "/live", {{"Origin", "http://evil.example"}}, 403},
      {"another host name", &app, "/live", {{"Host", "evil.example"}}, 403},
      {"without the token", &guarded, "/live", {}, 401},
      {"with a wrong token", &guarded, "/live", {{"Authorization", "Bearer nope"}}, 401},
      {"with the token", &guarded, "/live", {{"Authorization", "Bearer " + token}}, 101},
      {"the page's cookie", &guarded, "/live", {{"Cookie", cookie}}, 101},
      {"the token in the address", &guarded, "/live?token=" + token, {}, 101},
  };
  for (const Case& c : cases) {
    Headers headers = upgrade;
    headers.insert(headers.end(), c.headers.begin(), c.headers.end());
    EXPECT_EQ(c.server->call("GET", c.target, "", headers).status, c.status) << c.why;
  }
  EXPECT_THROW(LiveClient(guarded.port()), ConnectionError);
  LiveClient withToken(guarded.port(), "/live", {{"Authorization", "Bearer " + token}});
  EXPECT_EQ(nextText(withToken)["kind"], "greeting");
}

TEST_F(LiveChannel, AStoppingServerClosesItsLiveConnectionsAndEnds) {
  LiveClient open(app.port());
  nextText(open);
  EXPECT_EQ(app.call("DELETE", "/").status, 200);
  EXPECT_EQ(nextText(open)["action"], "reset");
  EXPECT_THROW(open.receive(5s), ConnectionError);
  EXPECT_TRUE(app.waitExit(5s).has_value());
}

TEST_F(LiveChannel, AStaleConditionalWriteIsRefusedAndChangesNothing) {
  ok("/rpc/", "createQuolvar", Value::array({kSerial}));
  const std::string histogram = measurement("Histogram", Value::parse("[1, 2, 10, 64]"));
  const std::string counter = measurement("Counter", Value::parse("[[1], 1000000, 5]"));
  const std::string onInstrument = std::string("/rpc/") + kSerial;
  const std::string onHistogram = onInstrument + "/" + histogram;
  const auto read = call(onHistogram, "getSettings");
  const std::string runId = *read.header("x-quolvar-run-id");
  const std::string seen = std::to_string(revisionOf(read));
  // What another client changes elsewhere, and reads, leave this measurement's revision standing.
  ok(onInstrument + "/" + counter, "setName", Value::array({"elsewhere"}));
  ok(onInstrument, "setName", Value::array({"lab"}));
  ok(onHistogram, "getName");
  EXPECT_EQ(
      call(onHistogram, "setComments", Value::array({"y"}), Value::object(), {{"If-Match", seen}}).status,
      200);

  // The revision as the client saw it last, in each form If-Match takes.
  struct Case {
    std::function<std::string(const std::string& seen)> ifMatch;
    int status;
  };
  const Case forms[] = {
      {[](const std::string& seen) { return seen; }, 200},
      {[](const std::string& seen) { return "\"" + seen + "\""; }, 200},
      {[&](const std::string& seen) { return "W/\"" + runId + "-" + seen + "\""; }, 200},
      {[](const std::string& seen) { return "\"0123456789abcdef-" + seen + "\""; }, 412},
      {[](const std::string&) { return "not a revision"; }, 412},
  };
  for (const Case& c : forms) {
    const std::string ifMatch = c.ifMatch(std::to_string(revisionOf(call(onHistogram, "getSettings"))));
    const auto reply =
        call(onHistogram, "setComments", Value::array({"x"}), Value::object(), {{"If-Match", ifMatch}});
    EXPECT_EQ(reply.status, c.status) << ifMatch << "\n" << reply.body;
  }

  // Another client renames it: the write that saw the older revision is refused, the reads go on.
  const std::string before = std::to_string(revisionOf(call(onHistogram, "getSettings")));
  ok(onHistogram, "setName", Value::array({"theirs"}));
  const auto stale =
      call(onHistogram, "setName", Value::array({"mine"}), Value::object(), {{"If-Match", before}});
  EXPECT_EQ(stale.status, 412);
  EXPECT_EQ(stale.body, "changed by another client since revision " + before);
  EXPECT_EQ(revisionOf(stale), revisionOf(call(onHistogram, "getName")));
  EXPECT_EQ(ok(onHistogram, "getName"), "theirs");
  EXPECT_EQ(call(onHistogram, "getData", Value::array(), Value::object(), {{"If-Match", before}}).status,
            200);
  EXPECT_EQ(call(onHistogram, "setName", Value::array({"mine"})).status, 200) << "without If-Match as before";

  // The same for an instrument.
  const std::string instrumentSeen = std::to_string(revisionOf(call(onInstrument, "getSettings")));
  ok(onInstrument, "setTriggerLevel", Value::array({1, 0.5}));
  EXPECT_EQ(
      call(onInstrument, "setName", Value::array({"mine"}), Value::object(), {{"If-Match", instrumentSeen}})
          .status,
      412);
  EXPECT_EQ(ok(onInstrument, "getName"), "lab");

  // A new start of the server is a new run.
  AppProcess next(tree_);
  const auto fresh =
      next.call("POST", "/rpc/", envelope("scanQuolvar"), {{"Content-Type", "application/json"}});
  ASSERT_NE(fresh.header("x-quolvar-run-id"), nullptr);
  EXPECT_NE(*fresh.header("x-quolvar-run-id"), runId);
}

}  // namespace
}  // namespace qv::e2e
