// The RPC envelope as the browser and scripts send it, good and bad.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json_wire.hpp"
#include "tests/e2e/app_process.hpp"

namespace qv::e2e {
namespace {

const std::string versions = R"({"method": "getBackEndVersionList", "params": {"args": [], "kwargs": {}}})";

class RpcEndpoints : public ::testing::Test {
 protected:
  AppTree tree_;
};

TEST_F(RpcEndpoints, VersionListIsABareJsonArray) {
  AppProcess app(tree_);
  const auto reply = app.rpc("/rpc/", versions);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(*reply.header("content-type"), "application/json");
  const Value list = parseJson(reply.body);
  ASSERT_TRUE(list.is_array()) << reply.body;
  EXPECT_GE(list.size(), 1u);
  EXPECT_LE(list.size(), 3u);
  for (const auto& part : list) EXPECT_TRUE(part.is_string()) << reply.body;
}

TEST_F(RpcEndpoints, Envelopes) {
  AppProcess app(tree_);
  struct Case {
    std::string name;
    std::optional<std::string> contentType;
    std::string body;
    int status;
    std::string bodyHolds;
  };
  const Case cases[] = {
      {"charset parameter", "application/json; charset=UTF-8", versions, 200, "["},
      {"extra members", "application/json",
       R"({"jsonrpc": "2.0", "id": 7, "method": "getBackEndVersionList", "params": {"args": [], "kwargs": {}}})",
       200, "["},
      {"unknown module function", "application/json",
       R"({"method": "noSuchFunction", "params": {"args": [], "kwargs": {}}})", 200, "null"},
      {"no content type", std::nullopt, versions, 500, "KeyError"},
      {"not JSON content type", "text/plain", versions, 500, "KeyError: 'args'"},
      {"form content type", "application/x-www-form-urlencoded", versions, 500, "KeyError"},
      {"body not JSON", "application/json", "{method: getBackEndVersionList", 500, "ValueError"},
      {"empty body", "application/json", "", 500, "ValueError"},
      {"body not an object", "application/json", "[1, 2]", 500, "KeyError: 'method'"},
      {"no method", "application/json", R"({"params": {"args": [], "kwargs": {}}})", 500,
       "KeyError: 'method'"},
      {"no params", "application/json", R"({"method": "getBackEndVersionList"})", 500, "KeyError: 'params'"},
      {"no args", "application/json", R"({"method": "getBackEndVersionList", "params": {"kwargs": {}}})", 500,
       "KeyError: 'args'"},
      {"no kwargs", "application/json", R"({"method": "getBackEndVersionList", "params": {"args": []}})", 500,
       "KeyError: 'kwargs'"},
      {"args not a list", "application/json",
       R"({"method": "getBackEndVersionList", "params": {"args": 5, "kwargs": {}}})", 500, "TypeError"},
      {"too many arguments", "application/json",
       R"({"method": "getBackEndVersionList", "params": {"args": [1], "kwargs": {}}})", 500,
       "getBackEndVersionList"},
      {"unknown named argument", "application/json",
       R"({"method": "getBackEndVersionList", "params": {"args": [], "kwargs": {"x": 1}}})", 500,
       "getBackEndVersionList"},
  };
  for (const auto& c : cases) {
    Headers headers;
    if (c.contentType) headers.emplace_back("Content-Type", *c.contentType);
    const auto reply = app.call("POST", "/rpc/", c.body, headers);
    EXPECT_EQ(reply.status, c.status) << c.name << "\n" << reply.body;
    EXPECT_NE(reply.body.find(c.bodyHolds), std::string::npos) << c.name << "\n" << reply.body;
    if (c.status == 200) {
      EXPECT_EQ(reply.body.find("\"id\""), std::string::npos) << c.name;
    }
  }
  EXPECT_EQ(app.call("PUT", "/").body, "I am alive") << "failed calls leave the server serving";
}

TEST_F(RpcEndpoints, TextAClientSendsNeverStartsALineOfTheLog) {
  AppProcess app(tree_, {"--mock", "--debug"});
  const std::string forged = "x\\nCRITICAL:RPC:forged\\r\\u001b[31m";  // JSON escapes
  // A method name on every endpoint, and a path that is only logged.
  app.rpc("/rpc/", R"({"method": ")" + forged + R"(", "params": {"args": [], "kwargs": {}}})");
  app.rpc("/rpc/0000c0", R"({"method": ")" + forged + R"(", "params": {"args": [], "kwargs": {}}})");
  app.rpc("/rpc/", R"({"method": "save", "params": {"args": [")" + forged + R"("], "kwargs": {}}})");
  app.rpc("/rpc/", R"({"method": "getDict", "params": {"args": [")" + forged + R"("], "kwargs": {}}})");
  const std::string log = app.errors();
  EXPECT_EQ(("\n" + log).find("\nCRITICAL:"), std::string::npos) << log;
  EXPECT_EQ(log.find('\x1b'), std::string::npos);
  EXPECT_EQ(log.find('\r'), std::string::npos);
  EXPECT_NE(log.find("INFO:QVDB:Saving database in x\\nCRITICAL:RPC:forged\\r\\x1b[31m\n"), std::string::npos)
      << log;
}

TEST_F(RpcEndpoints, InstrumentAndMeasurementEndpoints) {
  AppProcess app(tree_);
  const std::string unknown = R"({"method": "noSuchFunction", "params": {"args": [], "kwargs": {}}})";
  // No instrument is registered: the instrument endpoint fails, the measurement endpoint answers null.
  const auto instrument = app.rpc("/rpc/ab12", unknown);
  EXPECT_EQ(instrument.status, 500);
  EXPECT_NE(instrument.body.find("Quolvar with serial number 'ab12' could not be found"), std::string::npos)
      << instrument.body;
  for (const std::string target : {"/rpc/ab12/1", "/rpc/zz/1", "/rpc/1,2/345"}) {
    const auto measurement = app.rpc(target, unknown);
    EXPECT_EQ(measurement.status, 200) << target;
    EXPECT_EQ(measurement.body, "null") << target;
  }
  const auto badEnvelope = app.rpc("/rpc/ab12/1", R"({"method": "getData"})");
  EXPECT_EQ(badEnvelope.status, 500);
}

TEST_F(RpcEndpoints, DeeplyNestedCallsAreRefusedWithTheirOwnError) {
  AppProcess app(tree_);
  // 2 MB of calls that would each run the next by name.
  Value args = Value::array();
  for (int i = 0; i < 100000; ++i) args.push_back("runModuleFunction");
  args.push_back("getVersion");
  const auto reply =
      app.rpc("/rpc/", toWire(Value{{"method", "runModuleFunction"},
                                    {"params", {{"args", args}, {"kwargs", Value::object()}}}}));
  EXPECT_EQ(reply.status, 500);
  EXPECT_NE(
      reply.body.find("RecursionError: runModuleFunction(): calls by name nest more than 32 levels deep"),
      std::string::npos)
      << reply.body.substr(reply.body.size() - 300);
  EXPECT_EQ(app.call("PUT", "/").body, "I am alive");
}

TEST_F(RpcEndpoints, EveryEndpointRefusesNullArgumentsAndTextThatIsNotUtf8) {
  AppProcess app(tree_);
  ASSERT_EQ(
      app.rpc("/rpc/", R"({"method": "createQuolvar", "params": {"args": ["1000c1"], "kwargs": {}}})").status,
      200);
  const struct {
    std::string params;
    std::string text;
  } cases[] = {
      {R"({"args": null, "kwargs": {}})", "TypeError: argument after * must be a list, not NoneType"},
      {R"({"args": [], "kwargs": null})", "TypeError: argument after ** must be a mapping, not NoneType"},
      {"{\"args\": [\"caf\xe9\"], \"kwargs\": {}}", "ValueError: 'utf-8' codec can't decode byte 0xe9"},
      {"{\"args\": [\"\xed\xa0\x80\"], \"kwargs\": {}}", "ValueError: 'utf-8' codec can't decode byte 0xed"},
  };
  for (const std::string target : {"/rpc/", "/rpc/1000c1", "/rpc/1000c1/1"}) {
    for (const auto& c : cases) {
      const auto reply = app.rpc(target, R"({"method": "setName", "params": )" + c.params + "}");
      EXPECT_EQ(reply.status, 500) << target << " " << c.params;
      EXPECT_NE(reply.body.find(c.text), std::string::npos) << target << "\n" << reply.body;
    }
  }
  const auto name = app.rpc("/rpc/1000c1", R"({"method": "getName", "params": {"args": [], "kwargs": {}}})");
  EXPECT_EQ(name.body, R"("Quolvar ")") << "nothing was stored";
}

TEST_F(RpcEndpoints, ReachesAConnectedInstrumentAndRefusesResultsWithoutJsonForm) {
  AppProcess app(tree_);
  auto envelope = [](const std::string& method, const std::string& args) {
    return R"({"method": ")" + method + R"(", "params": {"args": [)" + args + R"(], "kwargs": {}}})";
  };
  ASSERT_EQ(app.rpc("/rpc/", envelope("createQuolvar", R"("0000c0")")).status, 200);

  const auto serial = app.rpc("/rpc/0000c0", envelope("getSerial", ""));
  EXPECT_EQ(serial.status, 200);
  EXPECT_EQ(serial.body, R"("0000c0")");
  const auto missing = app.rpc("/rpc/0000c0", envelope("noSuchOperation", ""));
  EXPECT_EQ(missing.status, 500);
  EXPECT_NE(missing.body.find("FunctionNotFound"), std::string::npos) << missing.body;

  // Registry objects have no JSON form; the module endpoint names their type.
  const auto entries = app.rpc("/rpc/", envelope("getQuolvars", ""));
  EXPECT_EQ(entries.status, 500);
  EXPECT_NE(entries.body.find("TypeError: Type QuolvarEntry not serializable"), std::string::npos)
      << entries.body;

  // The stop request frees the instrument and still ends the server.
  EXPECT_EQ(app.call("DELETE", "/").status, 200);
  EXPECT_EQ(app.waitExit(std::chrono::seconds(5)), std::optional<int>(0)) << app.errors();
}

}  // namespace
}  // namespace qv::e2e
