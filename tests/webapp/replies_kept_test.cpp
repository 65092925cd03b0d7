// Settings and scan replies are kept between requests. After every kind of write (an entry's
// operation, a library object's or a channel's reached by name, a restore, an upload, a
// re-creation) and after what the library changes on its own, the endpoints answer exactly what
// the registry builds now with nothing kept.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/json_wire.hpp"
#include "webapp/db/measurement_entry.hpp"
#include "webapp/db/quolvar_all.hpp"
#include "webapp/db/qvdb.hpp"
#include "webapp/db/reply_cache.hpp"
#include "webapp/http/router.hpp"
#include "webapp/server.hpp"

namespace qv::web {
namespace {

constexpr char kSerial[] = "1002c1";

class KeptReplies : public ::testing::Test {
 protected:
  void SetUp() override {
    db().reset();
    ok("/rpc/", "createQuolvar", R"(["1002c1"])");
    ok("/rpc/", "createQuolvar", R"(["1000c1"])");
    ok("/rpc/", "createQuolvarVirtual", R"(["virt1"])");
    histogram_ = created(R"(["1002c1", "Histogram", [1, 2, 1000, 100]])");
    correlation_ = created(R"(["1002c1", "Correlation", [1, 2, 1000, 100]])");
  }
  void TearDown() override { db().reset(); }

  db::QVDB& db() { return server_.getDB(); }

  http::Response post(const std::string& path, const std::string& method, const std::string& args = "[]",
                      const std::string& kwargs = "{}") {
    http::Request request;
    request.method = "POST";
    request.target = request.path = path;
    request.headers["content-type"] = "application/json";
    request.body =
        R"({"method": ")" + method + R"(", "params": {"args": )" + args + R"(, "kwargs": )" + kwargs + "}}";
    return routes_.handle(request);
  }

  std::string ok(const std::string& path, const std::string& method, const std::string& args = "[]",
                 const std::string& kwargs = "{}") {
    const http::Response r = post(path, method, args, kwargs);
    EXPECT_EQ(r.status, 200) << method << ": " << r.text();
    return std::string(r.text());
  }

  std::string created(const std::string& args) {
    return parseJson(ok("/rpc/", "createMeasurement", args))[0];
  }

  std::string measurementPath(const std::string& id) { return std::string("/rpc/") + kSerial + "/" + id; }

  // Asks every kept reply once, so that a stale one would be served next.
  void askAll() {
    ok(std::string("/rpc/") + kSerial, "getSettings");
    ok("/rpc/virt1", "getSettings");
    ok("/rpc/", "scanQuolvar");
    for (const std::string& id : measurementIds()) ok(measurementPath(id), "getSettings");
  }

  std::vector<std::string> measurementIds() {
    std::vector<std::string> ids;
    for (const auto& m : db().getMeasurements()) ids.push_back(m->id());
    return ids;
  }

  // The endpoints' replies against the registry's own, built by the dispatchers with nothing kept.
  void expectCurrent(const std::string& after) {
    for (const char* serial : {kSerial, "virt1"}) {
      EXPECT_EQ(ok(std::string("/rpc/") + serial, "getSettings"),
                toWire(db().runQuolvarFunction(serial, "getSettings", Value::array(), Value::object())))
          << serial << " after " << after;
    }
    EXPECT_EQ(ok("/rpc/", "scanQuolvar"), toWire(db().scanQuolvar())) << "after " << after;
    for (const std::string& id : measurementIds()) {
      EXPECT_EQ(ok(measurementPath(id), "getSettings"),
                toWire(db().runMeasurementFunction(id, "getSettings", Call{})))
          << "measurement " << id << " after " << after;
    }
  }

  Server server_{0, /*mock=*/true};
  http::Router routes_ = server_.buildRoutes();
  std::string histogram_;
  std::string correlation_;
};

TEST_F(KeptReplies, EveryWriteShowsInTheNextReply) {
  struct Write {
    std::string what;
    std::string path;  // "H" and "C" stand for the Histogram's and the Correlation's endpoints
    std::string method;
    std::string args;
  };
  const Write writes[] = {
      {"an instrument entry's setter", "/rpc/1002c1", "setName", R"(["Bench"])"},
      {"a channel setting by name", "/rpc/1002c1", "runFunctionByName", R"(["setTriggerLevel", [1, 0.25]])"},
      {"a library object's setter by name", "/rpc/1002c1", "quolvarObjectSetter",
       R"(["testSignal", [2, true]])"},
      {"a virtual instrument's setter by name", "/rpc/virt1", "runFunctionByName",
       R"(["setReplaySpeed", [2.0]])"},
      {"a measurement entry's setter", "H", "setName", R"(["renamed"])"},
      {"a display flag", "C", "setIfDataNormalized", "[true]"},
      {"the measurement object's stop by name", "H", "runFunctionByName", R"(["stop"])"},
      {"the measurement object's start", "H", "start", "[]"},
      {"its page settings", "C", "setJsonSettings", R"([{"plot": {"rateHz": 2}}])"},
      {"a re-creation with new constructor settings", "H", "resetMeasurement",
       R"([[{"pyVarName": "click_channel", "value": 1, "args": true},
            {"pyVarName": "start_channel", "value": 2, "args": true},
            {"pyVarName": "binwidth", "value": 500, "args": true},
            {"pyVarName": "n_bins", "value": 80, "args": true}]])"},
      {"a new measurement", "/rpc/", "createMeasurement", R"(["1002c1", "Counter", [[1, 2], 1000, 10]])"},
      {"a removed measurement", "/rpc/", "removeMeasurementById", "[\"C\"]"},
      {"a registry operation by name", "/rpc/", "runQuolvarFunction",
       R"(["1002c1", "setComments", ["lab 3"], {}])"},
      {"a freed instrument", "/rpc/", "deleteQuolvar", R"(["1000c1"])"},
  };
  for (const Write& w : writes) {
    askAll();
    std::string path = w.path == "H"   ? measurementPath(histogram_)
                       : w.path == "C" ? measurementPath(correlation_)
                                       : w.path;
    std::string args = w.args;
    if (const auto at = args.find("\"C\""); at != std::string::npos)
      args.replace(at, 3, "\"" + correlation_ + "\"");
    ok(path, w.method, args);
    expectCurrent(w.what);
  }
}

TEST_F(KeptReplies, RestoresAndUploadsShowInTheNextReply) {
  Value document = parseJson(ok("/rpc/", "save"));
  document["quolvars"][0]["channels"][0]["triggerLevel"] = 0.125;
  askAll();
  ok("/rpc/", "reset", "[" + toWire(document) + "]");
  expectCurrent("a reset with a document");

  document["quolvars"][0]["channels"][0]["triggerLevel"] = 0.375;
  askAll();
  ok("/rpc/", "loadFromString", "[" + toWire(Value(toWire(document))) + "]");
  expectCurrent("a document loaded from its text");

  document["quolvars"][0]["channels"][0]["triggerLevel"] = 0.0625;
  askAll();
  http::Request upload;
  upload.method = "POST";
  upload.target = upload.path = "/upload";
  upload.headers["content-type"] = "multipart/form-data; boundary=XyZ";
  upload.body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"method\"\r\n\r\nload_configuration\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"set-up.json\"\r\n"
      "Content-Type: application/json\r\n\r\n" +
      toWire(document) + "\r\n--XyZ--\r\n";
  ASSERT_EQ(routes_.handle(upload).status, 200);
  expectCurrent("an upload");
}

TEST_F(KeptReplies, ReadsLeaveTheGenerationAndWhatTheLibraryChangesOnItsOwnStillShows) {
  const std::uint64_t before = db::QVDB::generation();
  askAll();
  for (const std::string& id : {histogram_, correlation_})
    for (const char* read : {"getData", "getIndex", "isRunning", "getRecordingStatus"})
      ok(measurementPath(id), read);
  EXPECT_EQ(db::QVDB::generation(), before) << "reads move nothing";
  expectCurrent("reads");

  // The library stops a run by itself (a timed run ends): no request, the next replies show it.
  db().getMeasurementById(histogram_)->getMeasurementObject().stop();
  expectCurrent("a run that stopped on its own");
  EXPECT_EQ(db::QVDB::generation(), before);
}

TEST_F(KeptReplies, AKeptTextIsServedUntilTheGenerationMoves) {
  const std::string first = ok("/rpc/1002c1", "getSettings");
  // Changed behind the registry's back, as no request can: the kept text still answers.
  db().getQuolvarById(std::string(kSerial)).getQuolvar().setTriggerLevel(1, 0.75);
  EXPECT_EQ(ok("/rpc/1002c1", "getSettings"), first);
  db::QVDB::noteChange("instrument", {"1002c1"}, "setTriggerLevel");
  EXPECT_NE(ok("/rpc/1002c1", "getSettings"), first);
  expectCurrent("the generation moved");
}

TEST_F(KeptReplies, AReplyOfMegabytesIsWrittenOffTheLoopAndNotKept) {
  created(R"(["1002c1", "Counter", [[1], 1000000, 200000]])");  // its index is megabytes of text
  const std::string first = ok("/rpc/1002c1", "getSettings");
  ASSERT_GT(first.size(), std::size_t{1} << 20);
  EXPECT_EQ(first, toWire(db().runQuolvarFunction(kSerial, "getSettings", Value::array(), Value::object())));
  db().getQuolvarById(std::string(kSerial)).getQuolvar().setTriggerLevel(1, 0.75);  // behind its back
  EXPECT_NE(ok("/rpc/1002c1", "getSettings"), first) << "built again, not kept";
  expectCurrent("a large reply");
}

TEST(ReplyCache, MatchesOnlyItsGenerationAndLiveValues) {
  db::ReplyCache cache;
  const Value live = Value::array({true, false});
  cache.keep("a", 1, live, "text a");
  ASSERT_NE(cache.find("a", 1, live), nullptr);
  EXPECT_EQ(*cache.find("a", 1, live), "text a");
  EXPECT_EQ(cache.find("a", 2, live), nullptr);
  EXPECT_EQ(cache.find("a", 1, Value::array({false, false})), nullptr);
  EXPECT_EQ(cache.find("b", 1, live), nullptr);
  cache.keep("b", 2, live, "text b");
  EXPECT_EQ(cache.find("a", 1, live), nullptr) << "older generations are dropped";
  EXPECT_EQ(*cache.find("b", 2, live), "text b");
}

}  // namespace
}  // namespace qv::web
