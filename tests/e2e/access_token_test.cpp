// The opt-in access token as a lab that shares its network uses it: every route asks for it
// but the alive probe; the page gets it once from its address; the command line carries it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "tests/e2e/app_process.hpp"

namespace qv::e2e {
namespace {

using namespace std::chrono_literals;

const std::string kToken = "lab-Token_42-0123456789";
const std::string kEnvelope = R"({"method": "getBackEndVersionList", "params": {"args": [], "kwargs": {}}})";

struct Route {
  std::string method, target, body;
  Headers headers;
};

// Every route with a request it answers 200 or, for the upload of an empty form, its own refusal.
std::vector<Route> routes() {
  const Headers json = {{"Content-Type", "application/json"}};
  return {
      {"GET", "/", "", {}},
      {"GET", "/static/index.html", "", {}},
      {"GET", "/files/sub/inner.txt", "", {}},
      {"POST", "/rpc/", kEnvelope, json},
      {"POST", "/rpc/0000c0", kEnvelope, json},
      {"POST", "/rpc/0000c0/1", kEnvelope, json},
      {"POST", "/upload", "", {{"Content-Type", "multipart/form-data; boundary=x"}}},
  };
}

int statusWith(const AppProcess& app, const Route& route, const Headers& extra) {
  Headers headers = route.headers;
  headers.insert(headers.end(), extra.begin(), extra.end());
  return app.call(route.method, route.target, route.body, headers).status;
}

class AccessToken : public ::testing::Test {
 protected:
  AppTree tree_;
};

TEST_F(AccessToken, OffByDefaultEveryRouteAnswersWithoutIt) {
  AppProcess app(tree_);
  for (const auto& route : routes()) EXPECT_NE(statusWith(app, route, {}), 401) << route.target;
}

TEST_F(AccessToken, OnEveryRouteButTheProbeAsksForIt) {
  AppProcess app(tree_, {"--mock", "--token", kToken});
  // A visit to the address with the token hands the browser its cookie: a value of this server
  // run, never the token, which would reach every other port of the host with it.
  const auto visit = app.call("GET", "/?token=" + kToken);
  EXPECT_EQ(visit.status, 200);
  ASSERT_NE(visit.header("set-cookie"), nullptr);
  const std::regex session("(quolvar-token-" + std::to_string(app.port()) +
                           "=[0-9a-f]{32}); Path=/; HttpOnly; SameSite=Strict");
  std::smatch found;
  ASSERT_TRUE(std::regex_match(*visit.header("set-cookie"), found, session)) << *visit.header("set-cookie");
  const std::string cookie = found[1].str();
  EXPECT_EQ(app.call("GET", "/?token=wrong").status, 401);
  const std::string tokenCookie = "quolvar-token-" + std::to_string(app.port()) + "=" + kToken;
  for (const auto& route : routes()) {
    const int served = statusWith(app, route, {{"Authorization", "Bearer " + kToken}});
    EXPECT_NE(served, 401) << route.target;
    EXPECT_EQ(statusWith(app, route, {{"Cookie", cookie}}), served) << route.target;
    EXPECT_EQ(statusWith(app, route, {}), 401) << route.target;
    EXPECT_EQ(statusWith(app, route, {{"Authorization", "Bearer " + kToken + "x"}}), 401) << route.target;
    EXPECT_EQ(statusWith(app, route, {{"Cookie", cookie + "x"}}), 401) << route.target;
    EXPECT_EQ(statusWith(app, route, {{"Cookie", tokenCookie}}), 401) << route.target;
  }
  EXPECT_EQ(app.call("PUT", "/").body, "I am alive");

  // A failing request's log line names its target, never the token in it.
  EXPECT_EQ(app.call("GET", "/files/missing.txt?token=" + kToken).status, 500);
  EXPECT_NE(app.errors().find("GET /files/missing.txt?token=[secret]"), std::string::npos) << app.errors();
  EXPECT_EQ(app.errors().find(kToken), std::string::npos) << app.errors();

  // The stop request too: refused without it, and the command line carries it. The clients run
  // as another user would, without the token this user's server leaves in this user's home.
  EXPECT_EQ(app.call("DELETE", "/").status, 401);
  const std::string port = std::to_string(app.port());
  const std::vector<std::string> otherUser = {"HOME=" + (tree_.dir() / "www2").string()};
  const RunResult refused = runApp(tree_, {"-p", port, "server", "-k"}, 20s, otherUser);
  EXPECT_NE(refused.err.find("asks for its access token"), std::string::npos) << refused.err;
  EXPECT_FALSE(app.waitExit(100ms));
  const RunResult rpc =
      runApp(tree_, {"-p", port, "--token", kToken, "rpc", "--method", "getBackEndVersionList"});
  EXPECT_EQ(rpc.out, "[\"1\", \"0\", \"0\"]\n") << rpc.err;
  const RunResult noToken =
      runApp(tree_, {"-p", port, "rpc", "--method", "getBackEndVersionList"}, 20s, otherUser);
  EXPECT_NE(noToken.out.find("access token"), std::string::npos) << noToken.out;
  EXPECT_EQ(runApp(tree_, {"-p", port, "--token", kToken, "server", "-k"}).status, 0);
  EXPECT_EQ(app.waitExit(5s), std::optional<int>(0)) << app.errors();
}

// This user's own clients find the token the server left, as notebook servers do: a token made
// by "auto" is no longer known only to the server's output. The file lasts as long as the server.
TEST_F(AccessToken, ThisUsersClientsFindTheServersTokenWhileItRuns) {
  AppProcess app(tree_, {"--mock", "--token", kToken});
  const std::string port = std::to_string(app.port());
  const auto file = tree_.dir() / ".quolvar-runtime" / ("server-" + port + ".token");
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const RunResult rpc = runApp(tree_, {"-p", port, "rpc", "--method", "getBackEndVersionList"});
  EXPECT_EQ(rpc.out, "[\"1\", \"0\", \"0\"]\n") << rpc.err;
  EXPECT_EQ(runApp(tree_, {"-p", port, "server", "-k"}).status, 0);
  EXPECT_EQ(app.waitExit(5s), std::optional<int>(0)) << app.errors();
  EXPECT_FALSE(std::filesystem::exists(file));
}

// The token the start printed with the address, or "" when it printed none.
std::string printedToken(const AppProcess& app) {
  std::smatch found;
  const std::string out = app.output();
  const std::regex address("Host running on http://[^/\\s]+:" + std::to_string(app.port()) +
                           "/\\?token=([0-9a-f]{32})\n");
  return std::regex_search(out, found, address) ? found[1].str() : "";
}

TEST(AccessTokenAuto, MadeByTheNewServerAndPrintedWithTheAddress) {
  struct Case {
    const char* source;
    std::vector<std::string> options;
    const char* settings;  // the settings file's lines, nullptr: none written
  };
  const Case cases[] = {
      {"the option", {"--mock", "--token", "auto"}, nullptr},
      {"the settings file", {"--mock"}, "[server]\ndefault-port = 50120\ntoken = auto\n"},
  };
  for (const auto& c : cases) {
    AppTree tree;
    if (c.settings) std::ofstream(tree.dir() / ".quolvar.conf") << c.settings;
    AppProcess app(tree, c.options);
    const std::string token = printedToken(app);
    ASSERT_FALSE(token.empty()) << c.source << "\n" << app.output();
    const Headers json = {{"Content-Type", "application/json"}};
    EXPECT_EQ(app.call("POST", "/rpc/", kEnvelope, json).status, 401) << c.source;
    Headers bearer = json;
    bearer.emplace_back("Authorization", "Bearer " + token);
    EXPECT_EQ(app.call("POST", "/rpc/", kEnvelope, bearer).status, 200) << c.source;
    // Another server gets another token.
    AppProcess other(tree, c.options);
    EXPECT_NE(printedToken(other), token) << c.source;
    // A client has nothing to make a token for: it says so rather than send one the server never made.
    std::vector<std::string> stop = {"-p", std::to_string(app.port())};
    stop.insert(stop.end(), c.options.begin() + 1, c.options.end());
    stop.insert(stop.end(), {"server", "-k"});
    const RunResult client = runApp(tree, stop);
    EXPECT_EQ(client.status, 1) << c.source;
    EXPECT_NE(client.err.find("a client gives the server's token"), std::string::npos)
        << c.source << client.err;
    EXPECT_FALSE(app.waitExit(std::chrono::milliseconds(100))) << c.source;
  }
}

TEST_F(AccessToken, TheSettingsFileGivesItToServerAndClients) {
  std::ofstream(tree_.dir() / ".quolvar.conf")
      << "[server]\ndefault-port = 50120\ntoken = " << kToken << "\nallow-host = lab-alias.example, other\n";
  AppProcess app(tree_);
  EXPECT_EQ(app.call("GET", "/").status, 401);
  EXPECT_EQ(
      app.call("GET", "/", "", {{"Authorization", "Bearer " + kToken}, {"Host", "lab-alias.example"}}).status,
      200);
  const std::string port = std::to_string(app.port());
  EXPECT_EQ(runApp(tree_, {"-p", port, "rpc", "--method", "getBackEndVersionList"}).out,
            "[\"1\", \"0\", \"0\"]\n");
  // The command line's token counts over the file's.
  EXPECT_NE(runApp(tree_, {"-p", port, "--token", "other", "rpc", "--method", "getBackEndVersionList"})
                .out.find("access token"),
            std::string::npos);
}

TEST_F(AccessToken, ListeningOnLoopbackKeepsTheServerToThisMachine) {
  AppProcess app(tree_, {"--mock", "--listen", "127.0.0.1"});
  EXPECT_NE(app.output().find("Host running on http://127.0.0.1:" + std::to_string(app.port()) + "\n"),
            std::string::npos)
      << app.output();
  EXPECT_EQ(app.call("PUT", "/").body, "I am alive");
  const RunResult bad =
      runApp(tree_, {"-p", std::to_string(freePort()), "--mock", "--listen", "lab", "server"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("Not an IP address to listen on: 'lab'"), std::string::npos) << bad.err;
}

// Whether something accepts connections on that IPv4 address and port.
bool accepts(const char* address, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, address, &to.sin_addr);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  ::close(fd);
  return connected;
}

TEST_F(AccessToken, TheSettingsFilesListenActsAsTheOptionDoes) {
  const auto settings = [&](const std::string& address) {
    std::ofstream(tree_.dir() / ".quolvar.conf")
        << "[server]\ndefault-port = 50120\nlisten = " << address << "\n";
  };
  settings("127.0.0.1");
  {
    AppProcess app(tree_);
    EXPECT_NE(app.output().find("Host running on http://127.0.0.1:" + std::to_string(app.port()) + "\n"),
              std::string::npos)
        << app.output();
    EXPECT_TRUE(accepts("127.0.0.1", app.port()));
    EXPECT_FALSE(accepts("127.0.0.2", app.port())) << "another address of this machine";
  }
  settings("127.0.0.3");
  {
    AppProcess app(tree_, {"--mock", "--listen", "127.0.0.1"});  // the option wins
    EXPECT_TRUE(accepts("127.0.0.1", app.port()));
  }
  settings("lab");
  const RunResult bad = runApp(tree_, {"-p", std::to_string(freePort()), "--mock", "server"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("Not an IP address to listen on: 'lab'"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace qv::e2e
