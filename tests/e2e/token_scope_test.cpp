// Where a token goes and how long it lives: a remembered token reaches only this user's server on
// this machine, a token file outlives no server, and a server ends cleanly on every stop signal.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/json_wire.hpp"
#include "core/pyhelpers.hpp"
#include "tests/e2e/app_process.hpp"
#include "tests/support/hdf5_read.hpp"

namespace qv::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kToken = "scope-Token_0123456789";

// Listens on one address and port, answers every request with an empty JSON list and keeps
// the heads it was sent.
class RecordingServer {
 public:
  RecordingServer(const std::string& address, int port) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    const int yes = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && ::listen(fd_, 8) == 0;
    if (bound_) thread_ = std::thread([this] { serve(); });
  }
  ~RecordingServer() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  bool bound() const { return bound_; }
  std::vector<std::string> heads() const {
    std::lock_guard lock(mutex_);
    return heads_;
  }

 private:
  void serve() {
    while (true) {
      const int fd = ::accept(fd_, nullptr, nullptr);
      if (fd < 0) return;
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) break;
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
      }
      {
        std::lock_guard lock(mutex_);
        heads_.push_back(head);
      }
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n[]";
      (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(fd);
    }
  }
  int fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  bool bound_ = false;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
};

bool carriesToken(const std::vector<std::string>& heads, const std::string& token) {
  for (const auto& head : heads)
    if (head.find("Authorization: Bearer " + token) != std::string::npos) return true;
  return false;
}

fs::path tokenFile(const AppTree& tree, int port) {
  return tree.dir() / ".quolvar-runtime" / ("server-" + std::to_string(port) + ".token");
}

// The server listens on 127.0.0.1 only, so that another program can hold 127.0.0.2 on its port.
TEST(TokenScope, ARememberedTokenGoesOnlyToThisMachinesServerOnItsPort) {
  AppTree tree;
  AppProcess app(tree, {"--mock", "--listen", "127.0.0.1", "--token", kToken});
  const std::string port = std::to_string(app.port());
  RecordingServer samePort("127.0.0.2", app.port());
  const int otherPort = freePort();
  RecordingServer otherLocal("127.0.0.1", otherPort);
  ASSERT_TRUE(samePort.bound() && otherLocal.bound());
  const std::string rpc = "/rpc/";
  struct Case {
    const char* what;
    std::vector<std::string> options;  // before the command word
    std::string url;
    const RecordingServer* to;
    bool sent;
  };
  const Case cases[] = {
      {"the token file's, to another address", {}, "http://127.0.0.2:" + port + rpc, &samePort, false},
      {"the token file's, to another port",
       {},
       "http://localhost:" + std::to_string(otherPort) + rpc,
       &otherLocal,
       false},
      {"given on the command line, as asked",
       {"--token", kToken},
       "http://127.0.0.2:" + port + rpc,
       &samePort,
       true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-p", port};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"rpc", "--method", "getBackEndVersionList", "-u", c.url});
    const auto before = c.to->heads().size();
    const RunResult r = runApp(tree, args);
    EXPECT_EQ(r.out, "[]\n") << c.what << r.err;
    const auto heads = c.to->heads();
    ASSERT_EQ(heads.size(), before + 1) << c.what;
    EXPECT_EQ(carriesToken({heads.back()}, kToken), c.sent) << c.what << "\n" << heads.back();
  }
  // Its own server on its own port gets it.
  EXPECT_EQ(runApp(tree, {"-p", port, "rpc", "--method", "getBackEndVersionList"}).out,
            "[\"1\", \"0\", \"0\"]\n");
}

TEST(TokenScope, TheSettingsFilesTokenStaysOnThisMachine) {
  AppTree tree;
  std::ofstream(tree.dir() / ".quolvar.conf") << "[server]\ndefault-port = 50120\ntoken = " << kToken << "\n";
  const int port = freePort();
  RecordingServer elsewhere("127.0.0.2", port);
  ASSERT_TRUE(elsewhere.bound());
  const std::string url = "http://127.0.0.2:" + std::to_string(port) + "/rpc/";
  const RunResult r =
      runApp(tree, {"-p", std::to_string(port), "rpc", "--method", "getBackEndVersionList", "-u", url});
  EXPECT_EQ(r.out, "[]\n") << r.err;
  ASSERT_EQ(elsewhere.heads().size(), 1u);
  EXPECT_FALSE(carriesToken(elsewhere.heads(), kToken)) << elsewhere.heads()[0];
}

// A server that died without removing its file (kill -9, a power cut): whatever takes its port
// next is not sent the token the file holds.
TEST(TokenScope, AFileLeftByAServerThatIsGoneIsNotRead) {
  AppTree tree;
  AppProcess app(tree, {"--mock", "--listen", "127.0.0.1", "--token", kToken});
  const int port = app.port();
  app.kill();
  ASSERT_TRUE(fs::exists(tokenFile(tree, port))) << "nothing to test: the file went with the server";
  RecordingServer next("127.0.0.1", port);
  ASSERT_TRUE(next.bound());
  const RunResult rpc =
      runApp(tree, {"-p", std::to_string(port), "rpc", "--method", "getBackEndVersionList"});
  EXPECT_EQ(rpc.out, "[]\n") << rpc.err;
  const RunResult stop = runApp(tree, {"-p", std::to_string(port), "--listen", "127.0.0.1", "server", "-k"});
  EXPECT_EQ(stop.status, 0) << stop.err;
  const auto heads = next.heads();
  EXPECT_EQ(heads.size(), 2u);
  EXPECT_FALSE(carriesToken(heads, kToken)) << (heads.empty() ? "" : heads[0]);
}

// A stop by the system or a closed terminal ends the server as Ctrl-C does: the instruments
// freed, the recording closed whole, the token file gone, status 0.
TEST(TokenScope, EveryStopSignalEndsTheServerAndRemovesItsFile) {
  const Headers bearer = {{"Authorization", "Bearer " + kToken}, {"Content-Type", "application/json"}};
  const auto rpc = [&](const AppProcess& app, const std::string& target, const std::string& method,
                       const std::string& args, const std::string& kwargs = "{}") -> Value {
    const auto reply = app.call(
        "POST", target,
        R"({"method": ")" + method + R"(", "params": {"args": )" + args + R"(, "kwargs": )" + kwargs + "}}",
        bearer);
    EXPECT_EQ(reply.status, 200) << method << reply.body;
    return parseJson(reply.body);
  };
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
    AppTree tree;
    AppProcess app(tree, {"--mock", "--debug", "--token", kToken});
    const fs::path file = tokenFile(tree, app.port());
    ASSERT_TRUE(fs::exists(file)) << number;
    rpc(app, "/rpc/", "createQuolvar", R"(["1001c1"])");
    const std::string id =
        rpc(app, "/rpc/", "createMeasurement", R"(["1001c1", "Histogram", [1, 2, 10, 64]])")[0];
    const std::string route = "/rpc/1001c1/" + id;
    const std::string recording = rpc(app, route, "startRecording", "[]", R"({"interval": 0.1})")["file"];
    std::int64_t frames = 0;
    for (const auto deadline = std::chrono::steady_clock::now() + 15s;
         frames < 2 && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(20ms);  // polling interval
      frames = rpc(app, route, "getRecordingStatus", "[]")["frames"].get<std::int64_t>();
    }
    app.signal(number);
    EXPECT_EQ(app.waitExit(10s), std::optional<int>(0)) << number << app.errors();
    EXPECT_NE(app.output().find("KeyboardInterrupt has been caught."), std::string::npos) << number;
    EXPECT_NE(app.errors().find("Quolvar instance with serial = 1001c1 freed"), std::string::npos)
        << number << app.errors();
    EXPECT_FALSE(fs::exists(file)) << number;
    const auto back = testing::readHdf5Recording(tree.dir() / "QuolvarData" / recording);
    EXPECT_GE(static_cast<std::int64_t>(back.time.size()), frames) << number;
  }
}

TEST(ServerToken, ShortTokensAreRefusedAtStart) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    const char* settings;  // the settings file's token line, nullptr: none
  };
  const Case cases[] = {
      {"an empty option (an unset variable)", {"--token", ""}, nullptr},
      {"one letter", {"--token", "a"}, nullptr},
      {"15 characters", {"--token", "abcdefghijklmno"}, nullptr},
      {"the settings file's", {}, "token = short-one\n"},
      {"the settings file's, empty", {}, "token =\n"},
  };
  for (const auto& c : cases) {
    AppTree tree;
    if (c.settings) std::ofstream(tree.dir() / ".quolvar.conf") << "[server]\n" << c.settings;
    std::vector<std::string> args = {"-p", std::to_string(freePort()), "--mock"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("server");
    const RunResult r = runApp(tree, args, 10s);
    EXPECT_EQ(r.status, 1) << c.what << r.out;
    EXPECT_NE(r.err.find("An access token has at least 16 characters"), std::string::npos) << c.what << r.err;
    EXPECT_EQ(r.out.find("Host running on"), std::string::npos) << c.what;
  }
  AppTree tree;
  AppProcess sixteen(tree, {"--mock", "--token", "abcdefghijklmnop"});
  EXPECT_EQ(sixteen.call("GET", "/").status, 401);
}

TEST(ServerToken, ASettingsFileOthersCanReadDrawsAWarning) {
  for (const auto mode : {fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read,
                          fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                          fs::perms::owner_read | fs::perms::owner_write}) {
    AppTree tree;
    const fs::path settings = tree.dir() / ".quolvar.conf";
    std::ofstream(settings) << "[server]\ntoken = " << kToken << "\n";
    fs::permissions(settings, mode);
    AppProcess app(tree);
    const bool warned = app.errors().find("other users can read it") != std::string::npos;
    EXPECT_EQ(warned, mode != (fs::perms::owner_read | fs::perms::owner_write)) << app.errors();
    EXPECT_EQ(app.errors().find(kToken), std::string::npos) << app.errors();
  }
}

// The probe before a start and the stop request go where the server listens, not to the host
// name (Debian's hosts file names the machine 127.0.1.1, where a server on 127.0.0.1 is not).
TEST(ServerToken, ProbeAndStopReachAServerOnItsListenAddress) {
  AppTree tree;
  const std::string port = std::to_string(freePort());
  SpawnedApp app(tree, {"-p", port, "--mock", "--listen", "127.0.0.2", "server"});
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (true) {
    try {
      if (http::request("PUT", "127.0.0.2", std::stoi(port), "/", "", "", 500ms).body == "I am alive") break;
    } catch (const std::exception&) {
    }
    ASSERT_FALSE(app.waitExit(0ms)) << app.errors();
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << app.errors();
    std::this_thread::sleep_for(5ms);  // polling interval
  }
  const RunResult second = runApp(tree, {"-p", port, "--mock", "--listen", "127.0.0.2", "server"}, 10s);
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.err.find("There is already a program using port"), std::string::npos) << second.err;
  EXPECT_EQ(second.err.find("Address already in use"), std::string::npos) << second.err;
  const RunResult stop = runApp(tree, {"-p", port, "--listen", "127.0.0.2", "server", "-k"});
  EXPECT_EQ(stop.status, 0) << stop.err;
  EXPECT_EQ(app.waitExit(5s), std::optional<int>(0)) << app.errors();
}

}  // namespace
}  // namespace qv::e2e
