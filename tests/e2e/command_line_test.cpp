// QuolvarApp as a user or a script runs it: help, usage errors, starts and stops, rpc requests,
// logging options, the user settings file.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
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
      // an option whose value is missing is a usage error, never "the value --mock"
      {{"-p", "--mock", "server"}, 2, {"Usage:", "--port: the value is missing (--mock is an option)"}},
      {{"-o", "--debug", "rpc"}, 2, {"Usage:", "--output: the value is missing (--debug is an option)"}},
      {{"--log", "--mock", "server"}, 2, {"--log: the value is missing"}},
      {{"rpc", "--method", "--args", "1"}, 2, {"--method: the value is missing (--args is an option)"}},
  };
  for (const auto& c : cases) {
    const RunResult r = runApp(tree, c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << "\n" << r.err;
    for (const auto& text : c.texts) EXPECT_NE((r.out + r.err).find(text), std::string::npos) << text;
  }
}

TEST(CommandLine, NegativeNumbersAreValuesAndARepeatedOptionTakesItsLastValue) {
  AppTree tree;
  AppProcess server(tree);
  const std::string port = std::to_string(server.port());
  // the last port counts: the first one is nobody's
  const RunResult rpc = runApp(
      tree, {"-p", "1", "-p", port, "rpc", "--method", "x", "--method", "createQuolvar", "--args", "-300"});
  EXPECT_EQ(rpc.status, 0) << rpc.err;
  EXPECT_TRUE(rpc.out.starts_with(R"({"id": "-300", )")) << rpc.out;
  const RunResult negative = runApp(tree, {"-p", "-5", "server", "-k"});
  EXPECT_EQ(negative.status, 1);
  EXPECT_NE(negative.err.find("ValueError: port must be 0-65535."), std::string::npos) << negative.err;
  EXPECT_TRUE(answersProbe(server.port()));
}

TEST(CommandLine, StopOnPortZeroAsksPortZero) {
  AppTree tree;
  // Port 0 is no server's; the default port's server, if any, is not asked to stop.
  const RunResult stop = runApp(tree, {"-p", "0", "server", "-k"});
  EXPECT_EQ(stop.status, 1);
  EXPECT_NE(stop.err.find(":0: Connection refused"), std::string::npos) << stop.err;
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

// Starts a background server on a free port and answers the port once its log says it listens
// there. A parallel test may take the port first: the server then ends with "Address already in
// use", and another port is tried (its probe would answer for the other test's server).
std::string startDaemon(const AppTree& tree) {
  for (int attempt = 1; attempt <= 3; ++attempt) {
    const std::string port = std::to_string(freePort());
    SpawnedApp parent(tree, {"-p", port, "--mock", "server", "-d"});
    EXPECT_EQ(parent.waitExit(5s), std::optional<int>(0)) << parent.errors();
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (readText(tree.dir() / "quolvar.log").find(":" + port + "\n") != std::string::npos) return port;
      if (parent.errors().find("Address already in use") != std::string::npos) break;  // the child's
      std::this_thread::sleep_for(10ms);                                               // polling interval
    }
  }
  throw std::runtime_error("the background server did not start");
}

TEST(CommandLine, DaemonStartsInTheBackgroundAndKillStopsIt) {
  AppTree tree;
  const std::string port = startDaemon(tree);
  ASSERT_TRUE(probeBecomes(std::stoi(port), true, 15s));
  EXPECT_NE(readText(tree.dir() / "quolvar.log").find("Host running on http://"), std::string::npos);
  // It may hold the address with the access token.
  EXPECT_EQ(fs::status(tree.dir() / "quolvar.log").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);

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

TEST(CommandLine, AMissingOrDamagedInstrumentLibraryStopsStartUpWithItsMessage) {
  // The whole library as built, for the damaged copies below.
  std::string built;
  {
    AppTree tree;
    built = readText(tree.dir() / "libquolvar.so");
  }
  ASSERT_GT(built.size(), 20'000u);
  struct Case {
    const char* what;
    std::optional<std::string> contents;  // nullopt: no file at all
  };
  const Case cases[] = {
      {"missing", std::nullopt},
      {"cut short by a copy", built.substr(0, 20'000)},  // its segments end past the file: SIGBUS once mapped
      {"headers only", built.substr(0, 64)},
      {"empty", std::string()},
      {"not a library", std::string("not an ELF file\n")},
  };
  for (const auto& c : cases) {
    AppTree tree;
    const fs::path library = tree.dir() / "libquolvar.so";
    fs::remove(library);  // a link to the build's own file: never write through it
    if (c.contents) std::ofstream(library, std::ios::binary) << *c.contents;
    const RunResult r = runApp(tree, {"--mock", "server"});
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.err;
    EXPECT_NE(r.err.find("The Quolvar instrument library could not be loaded. Please reinstall the Quolvar "
                         "instrument software."),
              std::string::npos)
        << c.what << "\n"
        << r.err;
  }
}

}  // namespace
}  // namespace qv::e2e
