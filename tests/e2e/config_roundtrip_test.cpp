// Configuration documents between processes: a set-up saved on one server restores on a fresh
// one by upload (a multipart body built here, and curl -F) and by --config; downloads of the
// front-end's files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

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

// Two instruments, a virtual one and measurements of four classes (one made as the README shows,
// from bare arguments), changed channels, a software clock and network sharing, over RPC.
Value buildSetUp(const Rpc& rpc) {
  rpc("/rpc/", "createQuolvar", {"1002c1", "HighResB"});
  rpc("/rpc/", "createQuolvar", {"0002c0"});
  rpc("/rpc/", "createQuolvarVirtual", {"replay1"});
  rpc("/rpc/1002c1", "setSettings", Value::array({Value::parse(R"({"settings": {"name": "left bench",
      "conditionalFilter": {"trigger": [1], "filtered": [3]}},
      "channels": [{"channelNumber": 2, "deadtime": 3000, "triggerLevel": -0.3}, {"channelNumber": -4,
                    "inputDelay": 120, "name": "late"}],
      "software_clock": {"clock_channel": {"value": 5}, "input_frequency": {"value": 10000000},
                         "averaging_periods": {"value": 2000}},
      "qvn_server": {"connection_mode": {"value": "1"}, "exposed_channels": {"value": [1, 2]},
                     "port_number": {"value": 41200}, "enabled": true}})")}));
  rpc("/rpc/replay1", "setSettings", Value::array({Value::parse(R"({"settings": {"normalization": false},
      "channels": [{"channelNumber": 3, "eventDivider": 4}]})")}));
  rpc("/rpc/", "createMeasurement", {"0002c0", "Counter", Value::parse("[[1, 2]]"), {{"n_values", 20}}});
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

// The paths at which two documents differ ("quolvars[0].software_clock.enabled"), so a failed
// round trip names its fields.
void differences(const Value& a, const Value& b, const std::string& path, std::vector<std::string>& out) {
  if (a.is_object() && b.is_object()) {
    for (auto it = a.begin(); it != a.end(); ++it) {
      if (!b.contains(it.key())) {
        out.push_back(path + "." + it.key() + " (gone)");
      } else {
        differences(it.value(), b.at(it.key()), path + "." + it.key(), out);
      }
    }
    for (auto it = b.begin(); it != b.end(); ++it)
      if (!a.contains(it.key())) out.push_back(path + "." + it.key() + " (new)");
  } else if (a.is_array() && b.is_array() && a.size() == b.size()) {
    for (std::size_t i = 0; i < a.size(); ++i)
      differences(a[i], b[i], path + "[" + std::to_string(i) + "]", out);
  } else if (a != b) {
    out.push_back(path + ": " + toWire(a) + " became " + toWire(b));
  }
}

std::vector<std::string> differences(const Value& a, const Value& b) {
  std::vector<std::string> out;
  differences(a, b, "", out);
  return out;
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

TEST_F(ConfigRoundTrip, ResetByNameRestoresEveryFieldOnAFreshServer) {
  ASSERT_EQ(saved()["quolvars"].size(), 3u);
  EXPECT_EQ(saved()["quolvars"][0]["qvn_server"]["enabled"], true);
  AppProcess fresh(tree_);
  const Rpc rpc{fresh};
  rpc("/rpc/", "createQuolvar", {"0000c0"});  // replaced by the restore
  rpc("/rpc/", "reset", Value::array({saved()}));
  for (const char* id : {"1002c1", "0002c0", "replay1"}) rpc(std::string("/rpc/") + id, "getStatus");
  EXPECT_EQ(differences(saved(), rpc("/rpc/", "save")), std::vector<std::string>{});
  // The measurement made from bare arguments came back as it was made.
  const Value counter = rpc("/rpc/", "scanQuolvar", {true})[1]["measurements"][0];
  EXPECT_EQ(counter["pyClassName"], "Counter");
  EXPECT_EQ(rpc("/rpc/0002c0/" + textOf(counter["id"]), "getIndex").size(), 20u);
}

// As a front-end sees them: a refused document changes nothing and says where; a restore the
// library refuses half-way names the backup of the set-up it replaced, which loads back.
TEST_F(ConfigRoundTrip, RefusalsSayWhyAndALibraryRefusalOffersTheSetUpBack) {
  AppProcess server(tree_);
  const Rpc rpc{server};
  rpc("/rpc/", "createQuolvar", {"1002c1"});
  rpc("/rpc/", "createMeasurement", {"1002c1", "Countrate", Value::parse("[[1]]")});
  rpc("/rpc/1002c1", "getStatus");
  const Value running = rpc("/rpc/", "save");
  const auto reset = [&](const Value& document) {
    return server.rpc(
        "/rpc/",
        toWire(Value{{"method", "reset"}, {"params", {{"args", {document}}, {"kwargs", Value::object()}}}}));
  };

  Value refused = running;
  refused["quolvars"][0]["qvn_server"] = {{"enabled", true}};
  auto reply = reset(refused);
  EXPECT_EQ(reply.status, 500);
  EXPECT_TRUE(reply.body.ends_with(
      "\nError: Error in the configuration file formatting: quolvars[0].qvn_server lacks 'connection_mode'"))
      << reply.body;
  EXPECT_EQ(rpc("/rpc/", "save"), running);
  EXPECT_EQ(rpc("/rpc/", "listBackups"), Value::array());

  Value rejected = running;
  rejected["quolvars"][0]["qvn_server"] = Value::parse(R"({"connection_mode": {"value": "1"},
      "exposed_channels": {"value": [1]}, "port_number": {"value": 70000}, "enabled": true})");
  reply = reset(rejected);
  EXPECT_EQ(reply.status, 500);
  const std::string note = "Port 70000 is out of range 1-65535. The set-up before the restore was saved in ";
  ASSERT_NE(reply.body.find("\nValueError: " + note), std::string::npos) << reply.body;
  const std::filesystem::path backup = reply.body.substr(reply.body.find(note) + note.size());
  EXPECT_EQ(backup.parent_path(), tree_.dir() / ".quolvar-backups");
  EXPECT_EQ(rpc("/rpc/", "listBackups"), Value::array({backup.filename().string()}));
  rpc("/rpc/", "loadBackup", {backup.filename().string()});
  rpc("/rpc/1002c1", "getStatus");
  EXPECT_EQ(differences(running, rpc("/rpc/", "save")), std::vector<std::string>{});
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
