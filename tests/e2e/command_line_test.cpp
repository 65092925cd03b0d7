// QuolvarApp as a user or a script runs it: help, usage errors, starts and stops, rpc requests,
// logging options, the user settings file.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "core/json_wire.hpp"
#include "core/value.hpp"
#include "tests/e2e/app_process.hpp"
#include "webapp/http/client.hpp"

namespace qv::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readText(const fs::path& p) {
  std::stringstream text;
  text << std::ifstream(p).rdbuf();
  return text.str();
}

bool answersProbe(int port) {
  try {
    return http::request("PUT", "127.0.0.1", port, "/", "", "", 300ms).body == "I am alive";
  } catch (const std::exception&) {
    return false;
  }
}

// Polls until the probe's answer is `wanted` or the deadline passes.
bool probeBecomes(int port, bool wanted, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (answersProbe(port) != wanted) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);  // polling interval
  }
  return true;
}

TEST(CommandLine, HelpAndUsageErrors) {
  AppTree tree;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> texts;  // each must appear in the output
  };
  const std::vector<Case> cases = {
      {{"--help"},
       0,
       {"Command line interface for the Server of the Quolvar Sprint", "Port to listen to (50120)",
        "Mocking mode (for developers)", "Examples:\n=========", "server -k"}},
      {{"server", "-h"}, 0, {"Stop server,        you have to provide a port number", "Start server daemon"}},
      {{"rpc", "-h"},
       0,
       {"Argumens for the rpc, comma separated and without spaces", "someFunction",
        "http://localhost:50120/rpc/"}},
      {{"--unknown"}, 2, {"Usage:", "--unknown"}},
      {{"-p"}, 2, {"Usage:", "port"}},
      {{"--log", "TRACE", "server"}, 2, {"Usage:", "TRACE"}},
      {{"server", "-p", "9000"}, 2, {"Usage:", "9000"}},
  };
  for (const auto& c : cases) {
    const RunResult r = runApp(tree, c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << "\n" << r.err;
    for (const auto& text : c.texts) EXPECT_NE((r.out + r.err).find(text), std::string::npos) << text;
  }
}

TEST(CommandLine, SecondStartOnAServedPortEndsWithStatusOne) {
  AppTree tree;
  AppProcess first(tree);
  const RunResult second = runApp(tree, {"-p", std::to_string(first.port()), "--mock", "server"});
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.err.find("WARNING:qv-cli:There is already a program using port '" +
                            std::to_string(first.port()) + "',                     check if an instance"),
            std::string::npos)
      << second.err;
  EXPECT_TRUE(answersProbe(first.port()));
}

TEST(CommandLine, DaemonStartsInTheBackgroundAndKillStopsIt) {
  AppTree tree;
  const std::string port = std::to_string(freePort());
  const RunResult start = runApp(tree, {"-p", port, "--mock", "server", "-d"}, 5s);
  EXPECT_EQ(start.status, 0) << start.err;
  ASSERT_TRUE(probeBecomes(std::stoi(port), true, 15s));
  EXPECT_NE(readText(tree.dir() / "quolvar.log").find("Host running on http://"), std::string::npos);

  const RunResult kill = runApp(tree, {"-p", port, "server", "-k"});
  EXPECT_EQ(kill.status, 0) << kill.err;
  EXPECT_TRUE(probeBecomes(std::stoi(port), false, 5s));

  const RunResult again = runApp(tree, {"-p", port, "server", "-k"});
  EXPECT_EQ(again.status, 1);  // nothing listens any more: the connection error ends it
}

TEST(CommandLine, RpcSendsEnvelopesAndPrintsTheReply) {
  AppTree tree;
  AppProcess server(tree);
  const std::string port = std::to_string(server.port());
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string reply;  // the printed reply, or an error text expected on stderr
  };
  const std::vector<Case> cases = {
      {{"rpc", "--method", "getBackEndVersionList"}, 0, "[\"1\", \"0\", \"0\"]\n"},
      {{"rpc", "--method", "quolvarExists", "--args", "\"0000c0\""}, 0, "false\n"},
      {{"rpc", "--method", "handleUsageStatistics", "--kwargs", "\"changeStatus\":\"2\""}, 0, "2\n"},
      {{"rpc", "--method", "noSuchFunction", "--args", "1,2", "--kwargs", "\"a\":3"}, 0, "null\n"},
      {{"rpc", "--method", "ignored", "--data",
        R"({"method": "getBackEndVersionList", "params": {"args": [], "kwargs": {}}, "id": 7})"},
       0,
       "[\"1\", \"0\", \"0\"]\n"},
      {{"rpc"},
       1,
       "ERROR:qv-cli:You need to specify data in json format ora method name please refer "
       "to\n\n\tQuolvarApprpc -h"},
      {{"rpc", "--data", "{not json"}, 1, "ValueError"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-p", port};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = runApp(tree, args);
    EXPECT_EQ(r.status, c.status) << c.args.back() << "\n" << r.err;
    if (c.status == 0) {
      EXPECT_EQ(r.out, c.reply);
    } else {
      EXPECT_NE(r.err.find(c.reply), std::string::npos) << r.err;
    }
  }
  const RunResult url =
      runApp(tree, {"rpc", "--method", "getBackEndVersionList", "-u", "http://127.0.0.1:" + port + "/rpc/"});
  EXPECT_EQ(url.out, "[\"1\", \"0\", \"0\"]\n");
}

TEST(CommandLine, LogLevelAndOutputFile) {
  AppTree tree;
  AppProcess server(tree);
  const std::string port = std::to_string(server.port());
  struct Case {
    std::vector<std::string> options;
    bool infoShown;
  };
  const std::vector<Case> cases = {
      {{}, false},
      {{"--log", "INFO"}, true},
      {{"--debug", "--log", "ERROR"}, true},
      {{"-v", "--log", "CRITICAL"}, true},
      {{"--log", "ERROR"}, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-p", port};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"rpc", "--method", "getBackEndVersionList"});
    const RunResult r = runApp(tree, args);
    EXPECT_EQ(
        r.err.find("INFO:qv-cli:Setting url to http://localhost:" + port + "/rpc/") != std::string::npos,
        c.infoShown)
        << r.err;
  }

  const fs::path logFile = tree.dir() / "cli.log";
  std::ofstream(logFile) << "kept\n";
  for (int run = 0; run < 2; ++run) {
    const RunResult r =
        runApp(tree, {"-p", port, "--log", "INFO", "-o", logFile.string(), "rpc", "--method", "x"});
    EXPECT_EQ(r.err, "");
  }
  const std::string text = readText(logFile);
  EXPECT_EQ(text.rfind("kept\nINFO:qv-cli:Setting url to", 0), 0u) << text;
  std::size_t sending = 0;
  for (auto at = text.find("INFO:qv-cli:Sending the rpc request\n"); at != std::string::npos;
       at = text.find("INFO:qv-cli:Sending the rpc request\n", at + 1))
    ++sending;
  EXPECT_EQ(sending, 2u);
}

TEST(CommandLine, SettingsFileIsCreatedOnceAndAMalformedOneStopsTheProgram) {
  AppTree tree;
  const fs::path settings = tree.dir() / ".quolvar.conf";
  ASSERT_EQ(runApp(tree, {"--help"}).status, 0);
  EXPECT_EQ(readText(settings), "[server]\ndefault-port = 50120\ndemo-mode = False\ndebug = False\n\n");

  std::ofstream(settings) << "[server]\ndefault-port = 9000\n";
  const RunResult help = runApp(tree, {"--help"});
  EXPECT_NE(help.out.find("Port to listen to (50120)"), std::string::npos);
  EXPECT_EQ(readText(settings), "[server]\ndefault-port = 9000\n");

  std::ofstream(settings) << "[server]\ndebug = 1\n[server]\n";
  const RunResult bad = runApp(tree, {"--help"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("section 'server' already exists"), std::string::npos) << bad.err;
}

TEST(CommandLine, MissingInstrumentLibraryStopsStartUp) {
  AppTree tree;
  fs::remove(tree.dir() / "libquolvar.so");
  const RunResult r = runApp(tree, {"--mock", "server"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Please reinstall the Quolvar instrument software."), std::string::npos) << r.err;
}

}  // namespace
}  // namespace qv::e2e
