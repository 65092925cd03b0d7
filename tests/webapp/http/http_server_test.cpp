// The event loop in-process, with short time-outs and a small connection cap, so that dead
// connections and the stop sequence can be watched without waiting half a minute.
#include "webapp/http/http_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "core/errors.hpp"
#include "webapp/http/client.hpp"

namespace {

using namespace std::chrono_literals;
using qv::http::Request;
using qv::http::Response;
using Groups = std::vector<std::string>;

class LiveServer {
 public:
  explicit LiveServer(qv::http::ServerLimits limits) : server_(routes_, limits) {
    routes_.add("/", {{"PUT",
                       [](const Request&, const Groups&) {
                         return Response{200, {}, "alive", nullptr};
                       }},
                      {"DELETE", [this](const Request&, const Groups&) {
                         server_.stop();
                         return Response{200, {}, "bye", nullptr};
                       }}});
    // Work on a worker thread that waits for the test to open the gate, then answers.
    routes_.addAsync("/later", {{"POST", [this](Request&& r, Groups&&, qv::http::Reply reply) {
                                   auto body = std::make_shared<std::string>(std::move(r.body));
                                   reply.afterWork(
                                       [gate = gate_, body] {
                                         gate.wait();
                                         if (*body == "fail") throw qv::ValueError("no good");
                                         *body = "done " + *body;
                                       },
                                       [body] {
                                         return Response{200, {}, *body, nullptr};
                                       });
                                 }}});
    server_.listen(0);
    loop_ = std::thread([this] { end_ = server_.run(false); });
  }
  ~LiveServer() {
    openGate();
    server_.stop();
    loop_.join();
  }
  int port() const { return server_.port(); }
  void join() { loop_.join(); }
  qv::http::HttpServer::End end() const { return end_; }
  std::string put() { return qv::http::request("PUT", "127.0.0.1", port(), "/", "", "", 2s).body; }
  void openGate() {
    if (!opened_.exchange(true)) gateKey_.set_value();
  }

 private:
  std::promise<void> gateKey_;
  std::shared_future<void> gate_ = gateKey_.get_future().share();
  std::atomic<bool> opened_{false};
  qv::http::Router routes_;
  qv::http::HttpServer server_;
  qv::http::HttpServer::End end_{};
  std::thread loop_;
};

// A bare client socket.
struct Socket {
  explicit Socket(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  ~Socket() { ::close(fd); }
  void send(std::string_view bytes) { ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // True when the server closed the connection within the time (any bytes before are skipped).
  bool closedWithin(std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    char buffer[1024];
    while (true) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return true;
    }
  }
  // True when a reply's first bytes arrived within the time.
  bool hasReply(std::chrono::milliseconds within) {
    pollfd p{fd, POLLIN, 0};
    char buffer[1024];
    return ::poll(&p, 1, static_cast<int>(within.count())) == 1 && ::recv(fd, buffer, sizeof buffer, 0) > 0;
  }
  // What arrives until the text holds `until` or the time is over.
  std::string readUntil(std::string_view until, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    std::string got;
    char buffer[4096];
    while (got.find(until) == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      const auto n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
};

qv::http::ServerLimits shortLimits() {
  qv::http::ServerLimits limits;
  limits.idleTimeout = 300ms;
  limits.headTimeout = 300ms;
  limits.bodyTimeout = 300ms;
  limits.maxConnections = 4;
  return limits;
}

TEST(HttpServerLoop, DeadConnectionsAreClosedAfterTheirTimeOut) {
  LiveServer server(shortLimits());
  Socket silent(server.port());
  Socket slowHeader(server.port());
  slowHeader.send("PUT / HTTP/1.1\r\nHost: localhost\r\n");
  Socket slowBody(server.port());
  slowBody.send("PUT / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 10\r\n\r\nabc");
  Socket idleAfterReply(server.port());
  idleAfterReply.send("PUT / HTTP/1.1\r\nHost: localhost\r\n\r\n");

  EXPECT_FALSE(silent.closedWithin(100ms)) << "closed before its time";
  for (Socket* s : {&silent, &slowHeader, &slowBody, &idleAfterReply}) EXPECT_TRUE(s->closedWithin(2s));
  EXPECT_EQ(server.put(), "alive");
}

// A body that stalls lets its connection go soon, whatever it declared; one that trickles, by a
// time that grows with what it declared.
TEST(HttpServerLoop, StalledAndTricklingBodiesLetTheirConnectionGo) {
  qv::http::ServerLimits limits;
  limits.bodyTimeout = 2s;
  limits.slowestBodyRate = 1000;  // bytes a second
  LiveServer server(limits);
  Socket stalled(server.port());  // 1,000 s for its whole body, 2 s without a byte
  stalled.send("PUT / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1000000\r\n\r\nabc");
  EXPECT_TRUE(stalled.closedWithin(15s));

  // 3,000 bytes at 5 a second would take 10 minutes; it has 5 s.
  Socket trickling(server.port());
  trickling.send("PUT / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 3000\r\n\r\n");
  bool closed = false;
  for (const auto until = std::chrono::steady_clock::now() + 20s;
       !closed && std::chrono::steady_clock::now() < until;) {
    trickling.send("x");
    closed = trickling.closedWithin(200ms);
  }
  EXPECT_TRUE(closed);
  EXPECT_EQ(server.put(), "alive");
}

qv::http::ServerLimits capOfFour() {
  qv::http::ServerLimits limits;
  limits.maxConnections = 4;
  return limits;
}

// Four connections that each sent these bytes.
std::vector<std::unique_ptr<Socket>> fourSending(const LiveServer& server, std::string_view bytes) {
  std::vector<std::unique_ptr<Socket>> out;
  for (int i = 0; i < 4; ++i) {
    out.push_back(std::make_unique<Socket>(server.port()));
    out.back()->send(bytes);
  }
  return out;
}

TEST(HttpServerLoop, AtTheCapANewClientTakesThePlaceOfTheLongestIdle) {
  LiveServer server(capOfFour());
  // Each answered, then idle between requests.
  auto held = fourSending(server, "PUT / HTTP/1.1\r\nHost: localhost\r\n\r\n");
  for (auto& socket : held) ASSERT_TRUE(socket->hasReply(2s));
  EXPECT_EQ(server.put(), "alive") << "a fifth client was locked out";
  EXPECT_TRUE(held[0]->closedWithin(2s)) << "the longest idle one makes room";
  EXPECT_FALSE(held[3]->closedWithin(100ms));
  EXPECT_EQ(server.put(), "alive");
}

// A flood of heads that never end fills the cap: those under way for longer than a short grace
// make room, the oldest first, so that a new client is answered long before they time out.
TEST(HttpServerLoop, AtTheCapALateHeadMakesRoom) {
  qv::http::ServerLimits limits = capOfFour();
  limits.headGrace = 200ms;
  limits.headTimeout = 60s;
  LiveServer server(limits);
  auto late = fourSending(server, "PUT / HTTP/1.1\r\nHost: local");
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (answer.empty() && std::chrono::steady_clock::now() < deadline) {
    try {
      answer = server.put();
    } catch (const std::exception&) {
      std::this_thread::sleep_for(20ms);  // polling interval
    }
  }
  EXPECT_EQ(answer, "alive");
  EXPECT_TRUE(late[0]->closedWithin(2s)) << "the oldest late head makes room";
  EXPECT_FALSE(late[3]->closedWithin(100ms));
}

TEST(HttpServerLoop, AtTheCapWithNoIdleConnectionTheNewOneIsClosed) {
  LiveServer server(capOfFour());
  auto busy = fourSending(server, "PUT / HT");  // a head under way for less than a second is not evicted
  std::this_thread::sleep_for(100ms);           // no reply to wait for: give the loop time to read the bytes
  Socket extra(server.port());
  EXPECT_TRUE(extra.closedWithin(1s));
  busy.clear();  // the server sees them go and takes new ones again
  std::string answer;
  for (int attempt = 0; attempt < 50 && answer.empty(); ++attempt) {
    try {
      answer = server.put();
    } catch (const std::exception&) {
      std::this_thread::sleep_for(20ms);
    }
  }
  EXPECT_EQ(answer, "alive");
}

TEST(HttpServerLoop, StopFromAHandlerSendsItsAnswerThenEndsTheLoop) {
  LiveServer server(qv::http::ServerLimits{});
  Socket waiting(server.port());  // an open connection does not keep the loop alive
  const auto reply = qv::http::request("DELETE", "127.0.0.1", server.port(), "/", "", "", 2s);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "bye");
  EXPECT_EQ(*reply.header("connection"), "close");
  EXPECT_TRUE(waiting.closedWithin(2s));
  EXPECT_THROW(server.put(), qv::Error) << "the listener is closed";
}

TEST(HttpServerLoop, AnAnswerGivenLaterKeepsTheLoopServingAndTheConnectionsOrder) {
  LiveServer server(qv::http::ServerLimits{});
  Socket client(server.port());
  // Two requests in one write: the second waits for the first's answer.
  client.send(
      "POST /later HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1\r\n\r\nA"
      "PUT / HTTP/1.1\r\nHost: localhost\r\n\r\n");
  // The work waits for the gate, which opens only after another client was served.
  EXPECT_EQ(server.put(), "alive");
  EXPECT_FALSE(client.hasReply(50ms)) << "answered before its work was done";
  server.openGate();
  const std::string replies = client.readUntil("alive", 5s);
  const auto first = replies.find("done A");
  ASSERT_NE(first, std::string::npos) << replies;
  EXPECT_NE(replies.find("alive", first), std::string::npos) << "answers out of order: " << replies;
}

TEST(HttpServerLoop, WorkThatFailsIsAnsweredWithItsTrace) {
  LiveServer server(qv::http::ServerLimits{});
  server.openGate();
  const auto reply =
      qv::http::request("POST", "127.0.0.1", server.port(), "/later", "fail", "text/plain", 2s);
  EXPECT_EQ(reply.status, 500);
  EXPECT_NE(reply.body.find("ValueError: no good"), std::string::npos) << reply.body;
  EXPECT_EQ(server.put(), "alive");
}

}  // namespace
