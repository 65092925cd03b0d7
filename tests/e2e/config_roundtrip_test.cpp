// Configuration documents between processes: a set-up saved on one server restores on a fresh
// one by upload (a multipart body built here, and curl -F) and by --config; downloads of the
// front-end's files.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/json_wire.hpp"
#include "core/pyhelpers.hpp"
#include "tests/e2e/app_process.hpp"

namespace qv::e2e {
namespace {

// Posts operations by name to one server and reads their JSON answers.
struct Rpc {
  const AppProcess& app;
  Value operator()(const std::string& target, const std::string& method, const Value& args = Value::array(),
                   const Value& kwargs = Value::object()) const {
    const auto reply =
        app.rpc(target, toWire(Value{{"method", method}, {"params", {{"args", args}, {"kwargs", kwargs}}}}));
    EXPECT_EQ(reply.status, 200) << method << " on " << target << "\n" << reply.body;
    return reply.status == 200 ? parseJson(reply.body) : Value();
  }
};

// Two instruments, a virtual one and measurements of three classes, configured over RPC.
Value buildSetUp(const Rpc& rpc) {
  rpc("/rpc/", "createQuolvar", {"1002c1", "HighResB"});
  rpc("/rpc/", "createQuolvar", {"0002c0"});
  rpc("/rpc/", "createQuolvarVirtual", {"replay1"});
  rpc("/rpc/1002c1", "setSettings", Value::array({Value::parse(R"({"settings": {"name": "left bench"},
      "channels": [{"channelNumber": 2, "deadtime": 3000, "triggerLevel": -0.3}]})")}));
  rpc("/rpc/replay1", "setComments", {"recorded Tuesday"});
  const auto measure = [&](const std::string& qv, const std::string& cls, const Value& args,
                           const std::string& name) {
    Value init = Value::array();
    for (const Value& a : args) init.push_back({{"value", a}, {"args", true}, {"displayName", "x"}});
    const Value extra =
        Value::array({{{"pyVarName", "name"}, {"value", name}}, {{"pyVarName", "comments"}, {"value", ""}}});
    return rpc("/rpc/", "createMeasurement", {qv, cls, args},
               {{"init_settings", init}, {"extra_settings", extra}, {"read_settings", {{"name", cls}}}})[0];
  };
  measure("1002c1", "Countrate", Value::parse("[[1, 2]]"), "rates");
  measure("0002c0", "Histogram", Value::parse("[1, 2, 50, 200]"), "delays");
  const Value scope = measure("replay1", "Scope", Value::parse("[[1], 2]"), "traces");
  rpc("/rpc/replay1/" + textOf(scope), "setToggleStacking", {true});
  for (const char* id : {"1002c1", "0002c0", "replay1"}) rpc(std::string("/rpc/") + id, "getStatus");
  return rpc("/rpc/", "save");
}

std::string multipartUpload(const std::string& boundary, const std::string& document) {
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"setup.json\"\r\n" +
         "Content-Type: application/json\r\n\r\n" + document + "\r\n--" + boundary + "--\r\n";
}

class ConfigRoundTrip : public ::testing::Test {
 protected:
  // The document of a set-up built on a server of its own, which is then stopped.
  static const Value& saved() {
    static const Value document = [] {
      AppTree tree;
      AppProcess first(tree);
      return buildSetUp(Rpc{first});
    }();
    return document;
  }
  AppTree tree_;
};

TEST_F(ConfigRoundTrip, UploadRestoresTheSetUpOnAFreshServer) {
  AppProcess fresh(tree_);
  const std::string boundary = "----qvBoundary93";
  const auto reply =
      fresh.call("POST", "/upload?method=load_configuration", multipartUpload(boundary, toWire(saved())),
                 {{"Content-Type", "multipart/form-data; boundary=" + boundary}});
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, "");
  const Rpc rpc{fresh};
  EXPECT_EQ(rpc("/rpc/", "save"), saved());
  const Value scan = rpc("/rpc/", "scanQuolvar", {true});
  ASSERT_EQ(scan.size(), 3u);
  EXPECT_EQ(scan[2]["measurements"][0]["pyClassName"], "Scope");
  EXPECT_EQ(rpc("/rpc/1002c1", "getBackendConfiguration")["resolution"], "HighResB");
}

TEST_F(ConfigRoundTrip, CurlFormUploadAndItsRefusals) {
  AppProcess fresh(tree_);
  const auto file = tree_.dir() / "setup.yaml";
  std::ofstream(file) << toWire(saved());
  const auto curl = [&](const std::string& arguments) {
    const std::string command = "curl -s -o /dev/null -w '%{http_code}' " + arguments +
                                " 'http://localhost:" + std::to_string(fresh.port()) + "/upload";
    std::string out;
    if (FILE* pipe = popen((command + "'").c_str(), "r")) {
      char buffer[64];
      while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
      pclose(pipe);
    }
    return out;
  };
  EXPECT_EQ(curl("-H 'Origin: http://elsewhere.example' -F 'file=@" + file.string() +
                 "' -F method=load_configuration"),
            "403");
  EXPECT_EQ(Rpc{fresh}("/rpc/", "scanQuolvar", {true}), Value::array());
  EXPECT_EQ(curl("-F 'file=@" + file.string() + "' -F method=unknown_operation"), "400");
  EXPECT_EQ(curl("-F method=load_configuration"), "400");
  EXPECT_EQ(curl("-F 'file=@" + file.string() + "' -F method=load_configuration"), "200");
  EXPECT_EQ(Rpc{fresh}("/rpc/", "save"), saved());
}

TEST_F(ConfigRoundTrip, ConfigOptionRestoresBeforeTheServerAnswers) {
  const auto file = tree_.dir() / "elsewhere" / "setup.json";
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << toWire(saved());
  AppProcess restored(tree_, {"--mock", "--config", file.string()});
  // The first answer the server gives already sees the whole set-up.
  EXPECT_EQ(Rpc{restored}("/rpc/", "save"), saved());
  EXPECT_NE(restored.output().find("Host running on"), std::string::npos);
}

TEST_F(ConfigRoundTrip, AMissingConfigFileEndsTheStartWithItsError) {
  const auto result =
      runApp(tree_, {"-p", std::to_string(freePort()), "--mock", "--config", "nowhere.yaml", "server"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("No such file or directory: 'nowhere.yaml'"), std::string::npos) << result.err;
  EXPECT_EQ(result.out.find("Host running on"), std::string::npos);
}

TEST(Download, FrontEndFilesAsAttachmentsAndNothingElse) {
  AppTree tree;
  AppProcess app(tree);
  const auto reply = app.call("GET", "/files/sub/inner.txt");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "inner\n");
  ASSERT_NE(reply.header("content-type"), nullptr);
  EXPECT_EQ(*reply.header("content-type"), "application/octet-stream");
  ASSERT_NE(reply.header("content-disposition"), nullptr);
  EXPECT_EQ(*reply.header("content-disposition"), "attachment");
  for (const char* target : {"/files/%2e%2e/outside.txt", "/files/..%2Fwww2/secret.txt", "/files/link-out",
                             "/files/%2Fetc%2Fpasswd"}) {
    const auto refused = app.call("GET", target);
    EXPECT_EQ(refused.status, 403) << target;
    EXPECT_EQ(refused.body.find("secret"), std::string::npos) << target;
  }
  for (const char* target : {"/files/missing.txt", "/files/sub", "/files/"}) {
    EXPECT_EQ(app.call("GET", target).status, 500) << target;
  }
}

}  // namespace
}  // namespace qv::e2e
