// The HTTP service as a browser and a script see it: probe, index page, routes, static files,
// the cross-site and path guards, the limits, and the stop request.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "tests/e2e/app_process.hpp"
#include "webapp/server.hpp"

namespace qv::e2e {
namespace {

using namespace std::chrono_literals;

class HttpService : public ::testing::Test {
 protected:
  AppTree tree_;
};

TEST_F(HttpService, AliveProbeAnswersTheMagicWordExactly) {
  AppProcess app(tree_);
  const auto reply = app.call("PUT", "/");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "I am alive");
}

TEST_F(HttpService, BannerAndAddressArePrintedOnStart) {
  AppProcess app(tree_);
  const std::string out = app.output();
  EXPECT_TRUE(out.starts_with(std::string(web::LOGO))) << out;
  const std::string line = "===============>\tHost running on http://" + web::getHostname() + ":" +
                           std::to_string(app.port()) + "\n";
  EXPECT_NE(out.find(line), std::string::npos) << out;
}

TEST_F(HttpService, IndexPageCarriesLevelAndDemoFlagAndForbidsCaching) {
  struct Case {
    std::vector<std::string> options;
    std::string level, demo;
  };
  const Case cases[] = {
      {{"--mock"}, "30", "false"},
      {{"--mock", "--debug"}, "10", "false"},
      {{"--mock", "--log", "ERROR"}, "40", "false"},
      {{"--mock", "--demo-mode"}, "30", "true"},
  };
  for (const auto& c : cases) {
    AppProcess app(tree_, c.options);
    for (const std::string target : {"/", "/?reload=1"}) {
      const auto reply = app.call("GET", target);
      ASSERT_EQ(reply.status, 200) << reply.body;
      EXPECT_NE(reply.body.find("<span id=\"logging-level\">" + c.level + "</span>"), std::string::npos)
          << c.options.back() << "\n"
          << reply.body;
      EXPECT_NE(reply.body.find("<span id=\"demo-mode\">" + c.demo + "</span>"), std::string::npos)
          << c.options.back() << "\n"
          << reply.body;
      EXPECT_EQ(reply.body.find("{{"), std::string::npos);
      EXPECT_EQ(*reply.header("cache-control"), "no-cache, no-store, must-revalidate");
      EXPECT_EQ(*reply.header("pragma"), "no-cache");
      EXPECT_EQ(*reply.header("expires"), "0");
      EXPECT_TRUE(reply.header("content-type")->starts_with("text/html"));
    }
  }
}

TEST_F(HttpService, IndexTemplateIsReadOnEveryRequest) {
  AppProcess app(tree_);
  std::ofstream(tree_.www() / "index.html", std::ios::trunc) << "fresh {{ DEMO_MODE }}";
  EXPECT_EQ(app.call("GET", "/").body, "fresh false");
  std::filesystem::remove(tree_.www() / "index.html");
  const auto missing = app.call("GET", "/");
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(app.call("PUT", "/").body, "I am alive") << "a failed request leaves the server serving";
}

// A package upgrade replaces the program under a running server: the page is still served.
TEST_F(HttpService, ThePageIsServedAfterTheProgramFileIsReplaced) {
  AppProcess app(tree_);
  std::filesystem::remove(tree_.program());
  std::filesystem::copy_file(QV_APP_PATH, tree_.program());
  EXPECT_EQ(app.call("GET", "/").status, 200);
  EXPECT_EQ(app.call("GET", "/static/css/site.css").body, "body { color: black; }\n");
}

TEST_F(HttpService, RouteTable) {
  AppProcess app(tree_);
  const std::string envelope = R"({"method": "getSettings", "params": {"args": [], "kwargs": {}}})";
  struct Case {
    std::string method, target;
    int status;
    std::string bodyHolds;
  };
  const Case cases[] = {
      {"POST", "/rpc", 404, ""},
      {"POST", "/rpc/a-b", 404, ""},
      {"POST", "/rpc/a_b", 404, ""},
      {"POST", "/rpc/ab,12", 500, "Quolvar with serial number 'ab,12' could not be found"},
      {"POST", "/rpc/1/2/3", 404, ""},
      {"POST", "/rpc/ab,12/77", 200, "null"},  // measurement endpoint: unknown id answers null
      {"POST", "/rpc/?x=1", 200, "null"},      // the query is not part of the path
      {"PUT", "/static/x", 405, ""},
      {"POST", "/", 405, ""},
      {"HEAD", "/", 405, ""},
      {"GET", "/rpc/", 405, ""},
      {"GET", "/nothing/here", 404, ""},
  };
  for (const auto& c : cases) {
    const auto reply = c.method == "POST"
                           ? app.call("POST", c.target, envelope, {{"Content-Type", "application/json"}})
                           : app.call(c.method, c.target);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target << "\n" << reply.body;
    EXPECT_NE(reply.body.find(c.bodyHolds), std::string::npos) << c.method << " " << c.target << "\n"
                                                               << reply.body;
    if (c.status == 500) {
      EXPECT_EQ(*reply.header("content-type"), "text/plain");
    }
  }
}

TEST_F(HttpService, StaticFilesCarryTypeAndAreRevalidated) {
  AppProcess app(tree_);
  const auto css = app.call("GET", "/static/css/site.css");
  EXPECT_EQ(css.status, 200);
  EXPECT_EQ(css.body, "body { color: black; }\n");
  EXPECT_EQ(*css.header("content-type"), "text/css");
  EXPECT_EQ(*css.header("cache-control"), "no-cache");

  const auto head = app.call("HEAD", "/static/css/site.css");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(*head.header("content-length"), std::to_string(css.body.size()));

  const auto again =
      app.call("GET", "/static/css/site.css", "", {{"If-Modified-Since", *css.header("last-modified")}});
  EXPECT_EQ(again.status, 304);
  EXPECT_EQ(again.body, "");
  const auto tagged = app.call("GET", "/static/css/site.css", "", {{"If-None-Match", *css.header("etag")}});
  EXPECT_EQ(tagged.status, 304);
  // A 304 keeps the validators and the rule, so the browser goes on checking.
  EXPECT_EQ(*tagged.header("etag"), *css.header("etag"));
  EXPECT_EQ(*tagged.header("cache-control"), "no-cache");
  const auto stale = app.call("GET", "/static/css/site.css", "", {{"If-None-Match", "\"an-older-version\""}});
  EXPECT_EQ(stale.status, 200);
  EXPECT_EQ(stale.body, css.body);

  // The index page names the files under the current version's path: those are kept for good;
  // an older version's path still answers the file, but checked before every use.
  const auto index = app.call("GET", "/");
  const auto at = index.body.find("static/v/");
  ASSERT_NE(at, std::string::npos) << index.body;
  const std::string prefix = std::string("/").append(index.body, at, index.body.find('/', at + 9) - at);
  const auto kept = app.call("GET", prefix + "/css/site.css");
  EXPECT_EQ(kept.status, 200);
  EXPECT_EQ(kept.body, css.body);
  EXPECT_EQ(*kept.header("cache-control"), "max-age=31536000, immutable");
  const auto older = app.call("GET", "/static/v/000000000000/css/site.css");
  EXPECT_EQ(older.body, css.body);
  EXPECT_EQ(*older.header("cache-control"), "no-cache");
  EXPECT_EQ(app.call("GET", prefix + "/../../../outside.txt").status, 403);
  EXPECT_EQ(app.call("GET", prefix + "/css/missing.css").status, 404);
  EXPECT_EQ(*app.call("GET", prefix + "/css/missing.css").header("cache-control"), "no-cache");

  const auto icon = app.call("GET", "/favicon.ico");
  EXPECT_EQ(icon.status, 200);
  EXPECT_EQ(*icon.header("content-type"), "image/x-icon");
  EXPECT_EQ(icon.header("cache-control"), nullptr);
  const auto robots = app.call("GET", "/robots.txt");
  EXPECT_EQ(robots.status, 200);
  EXPECT_NE(robots.body.find("User-agent"), std::string::npos);
}

TEST_F(HttpService, StaticPathsNeverLeaveTheFrontEndFolder) {
  AppProcess app(tree_);
  struct Case {
    std::string target;
    int status;
  };
  const Case cases[] = {
      {"/static/../outside.txt", 403},
      {"/static/%2e%2e/outside.txt", 403},
      {"/static/%2E%2E%2Foutside.txt", 403},
      {"/static/css/%2e%2e/%2e%2e/outside.txt", 403},
      {"/static/..%2f..%2f..%2f..%2f..%2f..%2fetc%2fpasswd", 403},
      {"/static//etc/passwd", 403},
      {"/static/%2Fetc%2Fpasswd", 403},
      {"/static/css/site.css%00.png", 403},
      {"/static/link-out", 403},
      {"/static/../www2/secret.txt", 403},
      {"/static/%2e%2e/www2/secret.txt", 403},
      {"/static/sub", 404},
      {"/static/sub/", 404},
      {"/static/", 404},
      {"/static/missing.css", 404},
      {"/static/%252e%252e/outside.txt", 404},  // decoded once: a file literally named %2e%2e
      {"/static/sub/../sub/inner.txt", 200},
  };
  for (const auto& c : cases) {
    const auto reply = app.call("GET", c.target);
    EXPECT_EQ(reply.status, c.status) << c.target << "\n" << reply.body;
    EXPECT_EQ(reply.body.find("secret"), std::string::npos) << c.target;
    EXPECT_EQ(reply.body.find("root:"), std::string::npos) << c.target;
  }
}

TEST_F(HttpService, OnlyThisServersNamesAndPagesFromThemAreServed) {
  AppProcess app(tree_, {"--mock", "--allow-host", "proxy.lab.example"});
  const std::string here = std::to_string(app.port());
  const std::string own = web::getHostname();
  const std::string envelope = R"({"method": "getBackEndVersionList", "params": {"args": [], "kwargs": {}}})";
  struct Case {
    std::string host;
    std::optional<std::string> origin;
    int status;
  };
  const Case cases[] = {
      // Without Origin: a script or any device on the network.
      {"localhost:" + here, std::nullopt, 200},
      {"127.0.0.1:" + here, std::nullopt, 200},
      {own + ":" + here, std::nullopt, 200},
      {"proxy.lab.example", std::nullopt, 200},  // given by the option
      {"evil.example:" + here, std::nullopt, 403},
      {own + ".evil.example:" + here, std::nullopt, 403},
      // With Origin: a browser page.
      {"127.0.0.1:" + here, "http://127.0.0.1:" + here, 200},
      {"127.0.0.1:" + here, "http://localhost:" + here, 200},
      {own + ":" + here, "http://" + own + ":" + here, 200},
      {"localhost:" + here, "http://proxy.lab.example:" + here, 200},  // a page under the given name
      {"localhost:" + here, "https://proxy.lab.example", 403},         // the name's other services
      {"localhost:" + here, "http://proxy.lab.example:8080", 403},
      {"evil.example:" + here, "http://evil.example:" + here, 403},  // a rebound name
      {"127.0.0.1:" + here, "http://evil.example:" + here, 403},
      {"127.0.0.1:" + here, "http://127.0.0.1:1", 403},
      {"127.0.0.1:" + here, "null", 403},
  };
  for (const auto& c : cases) {
    Headers headers = {{"Host", c.host}};
    if (c.origin) headers.emplace_back("Origin", *c.origin);
    const std::string name = c.host + " from " + c.origin.value_or("(no Origin)");
    EXPECT_EQ(app.call("GET", "/", "", headers).status, c.status) << name;
    EXPECT_EQ(app.call("GET", "/files/sub/inner.txt", "", headers).status, c.status) << name;
    Headers json = headers;
    json.emplace_back("Content-Type", "application/json");
    EXPECT_EQ(app.call("POST", "/rpc/", envelope, json).status, c.status) << name;
  }
  // A refused stop request leaves the server running.
  EXPECT_EQ(app.call("DELETE", "/", "", {{"Host", "evil.example"}}).status, 403);
  EXPECT_EQ(app.call("DELETE", "/", "", {{"Origin", "http://evil.example"}}).status, 403);
  EXPECT_FALSE(app.waitExit(100ms));
  EXPECT_EQ(app.call("PUT", "/").body, "I am alive");
}

TEST_F(HttpService, EveryAnswerForbidsSniffingAndBareLineFeedsAreRefused) {
  AppProcess app(tree_);
  for (const std::string target : {"/", "/static/index.html", "/nowhere", "/rpc/"}) {
    const auto reply =
        app.call(target == "/rpc/" ? "POST" : "GET", target, "{", {{"Content-Type", "application/json"}});
    ASSERT_NE(reply.header("x-content-type-options"), nullptr) << target;
    EXPECT_EQ(*reply.header("x-content-type-options"), "nosniff") << target;
  }
  // Lines end in CRLF, in the head and in a chunked body's framing; anything else is answered at
  // once, never left to a time-out.
  const std::string chunked = "POST /rpc/ HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::pair<const char*, std::string> cases[] = {
      {"head", "GET / HTTP/1.1\nHost: localhost\n\n"},
      {"one header line", "GET / HTTP/1.1\r\nHost: localhost\nAccept: */*\r\n\r\n"},
      {"chunk lines", chunked + "2\n{}\n0\n\n"},
      {"the last chunk's line", chunked + "2\r\n{}\r\n0\n"},
      {"a trailer", chunked + "2\r\n{}\r\n0\r\nX-Check: 1\n\r\n"},
      {"a chunk line without end", chunked + std::string(100'000, '0')},
  };
  for (const auto& [where, request] : cases) {
    RawConnection raw(app.port());
    raw.send(request);
    const std::string reply = raw.readReplies(1, 2s);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 400 ")) << where << "\n" << reply;
    EXPECT_NE(reply.find("X-Content-Type-Options: nosniff"), std::string::npos) << where;
  }
}

TEST_F(HttpService, StopRequestAnswersAndEndsTheProcess) {
  AppProcess app(tree_);
  const auto reply = app.call("DELETE", "/");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "");
  EXPECT_EQ(app.waitExit(5s), std::optional<int>(0)) << app.errors();
}

TEST_F(HttpService, InterruptEndsTheServer) {
  AppProcess app(tree_);
  app.interrupt();
  EXPECT_EQ(app.waitExit(5s), std::optional<int>(0)) << app.errors();
  EXPECT_NE(app.output().find("\nKeyboardInterrupt has been caught.\n"), std::string::npos) << app.output();
}

TEST_F(HttpService, StopRequestClosesOtherConnections) {
  AppProcess app(tree_);
  RawConnection idle(app.port());  // a keep-alive connection waiting for its next request
  idle.send("PUT / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n");
  EXPECT_NE(idle.readReplies(1, 2s).find("I am alive"), std::string::npos);
  EXPECT_EQ(app.call("DELETE", "/").status, 200);
  EXPECT_TRUE(idle.closedByPeer(5s));
  EXPECT_EQ(app.waitExit(5s), std::optional<int>(0));
}

TEST_F(HttpService, KeepAliveServesRequestsInTurn) {
  AppProcess app(tree_);
  RawConnection c(app.port());
  c.send(
      "PUT / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\nPUT / HTTP/1.1\r\nHost: "
      "localhost\r\nContent-Length: "
      "0\r\n\r\n");
  const std::string replies = c.readReplies(2, 2s);
  auto count = [&](const std::string& word) {
    int n = 0;
    for (auto at = replies.find(word); at != std::string::npos; at = replies.find(word, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("HTTP/1.1 200 OK"), 2) << replies;
  EXPECT_EQ(count("I am alive"), 2) << replies;
}

TEST_F(HttpService, SlowOrOversizedClientsDoNotHoldTheLoop) {
  AppProcess app(tree_);
  RawConnection slow(app.port());
  slow.send("GET / HTTP/1.1\r\nHo");  // never finishes its header
  EXPECT_EQ(app.call("PUT", "/").body, "I am alive");

  RawConnection big(app.port());
  big.send(
      "POST /rpc/ HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: "
      "67108865\r\n\r\n");
  big.send(std::string(1 << 20, ' '));  // the start of the body is on its way when the refusal comes
  const std::string refused = big.readReplies(1, 2s);
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 413")) << refused;
  EXPECT_TRUE(big.closedByPeer(2s));

  RawConnection garbage(app.port());
  garbage.send("NOT HTTP\r\n\r\n");
  EXPECT_TRUE(garbage.readReplies(1, 2s).starts_with("HTTP/1.1 400"));
  EXPECT_EQ(app.call("PUT", "/").body, "I am alive");
}

TEST_F(HttpService, BodiesOfUnknownLengthAndFoldedHeadersAreRefused) {
  AppProcess app(tree_);
  // What follows such a head must never be read as a request of its own.
  const std::string smuggled = "PUT / HTTP/1.1\r\nHost: localhost\r\n\r\n";
  const struct {
    std::string head;
    std::string status;
  } cases[] = {
      {"Transfer-Encoding: gzip\r\n", "HTTP/1.1 501"},
      {"Transfer-Encoding: gzip, chunked\r\n", "HTTP/1.1 501"},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n", "HTTP/1.1 501"},
      {"Transfer-Encoding: identity\r\n", "HTTP/1.1 501"},
      {"X-Folded: a\r\n b\r\n", "HTTP/1.1 400"},
      {"X-Folded: a\r\n\tb\r\n", "HTTP/1.1 400"},
  };
  for (const auto& c : cases) {
    RawConnection raw(app.port());
    raw.send("POST /rpc/ HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n" + c.head +
             "\r\n" + smuggled);
    const std::string replies = raw.readReplies(2, 2s);
    EXPECT_TRUE(replies.starts_with(c.status)) << c.head << replies;
    EXPECT_EQ(replies.find("I am alive"), std::string::npos) << c.head << "the rest was read as a request";
    EXPECT_TRUE(raw.closedByPeer(5s)) << c.head;
  }
  // A chunked body is read as such, and the request after it on the same connection too.
  RawConnection chunked(app.port());
  chunked.send(
      "POST /rpc/ HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nTransfer-Encoding: "
      "Chunked\r\n\r\n"
      "4b\r\n{\"method\": \"getBackEndVersionList\", \"params\": {\"args\": [], \"kwargs\": {}}}  "
      "\r\n0\r\n\r\n" +
      smuggled);
  const std::string both = chunked.readReplies(2, 2s);
  EXPECT_TRUE(both.starts_with("HTTP/1.1 200")) << both;
  EXPECT_NE(both.find("I am alive"), std::string::npos) << both;
}

TEST_F(HttpService, EachRouteRefusesABodyBeyondItsLimitWithItsText) {
  AppProcess app(tree_);
  const struct {
    std::string head;
    std::string limit;
  } cases[] = {
      {"POST /rpc/ HTTP/1.1\r\nContent-Type: application/json", "16 MB"},
      {"POST /rpc/ab,12/34 HTTP/1.1\r\nContent-Type: application/json", "16 MB"},
      {"POST /upload?method=load_configuration HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=b",
       "16 MB"},
      {"PUT / HTTP/1.1", "64 KB"},
      {"GET /static/app.css HTTP/1.1", "64 KB"},
  };
  for (const auto& c : cases) {
    const std::size_t limit = (c.limit == "16 MB" ? 16u << 20 : 64u << 10);
    RawConnection raw(app.port());
    raw.send(c.head + "\r\nHost: localhost\r\nContent-Length: " + std::to_string(limit + 1) + "\r\n\r\n");
    const std::string refused = raw.readReplies(1, 2s);
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 413")) << c.head << "\n" << refused;
    EXPECT_NE(refused.find("Request body too large: "), std::string::npos) << refused;
    EXPECT_NE(refused.find("takes at most " + c.limit), std::string::npos) << refused;
  }
  // A body at the limit is taken.
  RawConnection atLimit(app.port());
  atLimit.send("PUT / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 65536\r\n\r\n" +
               std::string(65536, ' '));
  EXPECT_NE(atLimit.readReplies(1, 5s).find("I am alive"), std::string::npos);
}

TEST_F(HttpService, AChunkedBodyWithoutEndIsRefusedAtItsRoutesLimit) {
  AppProcess app(tree_);
  RawConnection endless(app.port());
  endless.send("PUT / HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n");
  const std::string chunk = "4000\r\n" + std::string(0x4000, ' ') + "\r\n";
  std::size_t sent = 0;
  std::string refused;
  // Until the answer comes; 64 KB is the limit, four times that is far past it.
  while (refused.empty() && sent < (256u << 10)) {
    endless.send(chunk);
    sent += 0x4000;
    refused = endless.readReplies(1, 50ms);
  }
  if (refused.empty()) refused = endless.readReplies(1, 2s);
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 413")) << refused;
  EXPECT_NE(refused.find("takes at most 64 KB"), std::string::npos) << refused;
  EXPECT_LE(sent, 128u << 10) << "refused long after the limit";
  EXPECT_EQ(app.call("PUT", "/").body, "I am alive");
}

TEST_F(HttpService, BodiesStillArrivingShareOneBudget) {
  // One client address holds at most a quarter of the budget: 25,000 bytes here.
  AppProcess app(tree_, {"--mock"}, {"QUOLVAR_PENDING_BODY_BYTES=100000"});
  const std::string rpcHead = "POST /rpc/ HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n";
  const std::string declared = rpcHead + "Content-Length: 60000\r\n\r\n";
  auto stalled = std::make_unique<RawConnection>(app.port());
  stalled->send(declared + "{\"method\": " + std::string(20000, ' '));
  EXPECT_EQ(app.call("PUT", "/").body, "I am alive") << "the stalled body holds its share, not the loop";

  // Charged what arrived: heads that declare much and send nothing take nothing.
  std::vector<std::unique_ptr<RawConnection>> heads;
  for (int i = 0; i < 8; ++i) {
    heads.push_back(std::make_unique<RawConnection>(app.port()));
    heads.back()->send(declared);
  }
  const std::string envelope = R"({"method": "scanQuolvar", "params": {"args": [], "kwargs": {}}})";
  EXPECT_EQ(app.rpc("/rpc/", envelope + std::string(4000, ' ')).status, 200);

  // Past the address's share: a body once it grows past what the address has left, declared or
  // chunked.
  RawConnection more(app.port());
  more.send(declared + std::string(10000, ' '));
  const std::string busy = more.readReplies(1, 5s);
  EXPECT_TRUE(busy.starts_with("HTTP/1.1 503")) << busy;
  EXPECT_NE(busy.find("Retry-After: 1\r\n"), std::string::npos) << busy;
  EXPECT_NE(busy.find("too many request bodies"), std::string::npos) << busy;
  RawConnection chunked(app.port());
  chunked.send(rpcHead + "Transfer-Encoding: chunked\r\n\r\n");
  std::string growing;
  for (int i = 0; i < 8 && growing.empty(); ++i) {
    chunked.send("2000\r\n" + std::string(0x2000, ' ') + "\r\n");
    growing = chunked.readReplies(1, 50ms);
  }
  if (growing.empty()) growing = chunked.readReplies(1, 2s);
  EXPECT_TRUE(growing.starts_with("HTTP/1.1 503")) << growing;

  // Other addresses have their own shares, up to the total.
  std::vector<std::unique_ptr<RawConnection>> others;
  for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
    others.push_back(std::make_unique<RawConnection>(app.port(), from));
    others.back()->send(declared + std::string(24000, ' '));
  }
  // 20,000 + 3 x 24,000 held: 8,000 left of the total.
  RawConnection past(app.port(), "127.0.0.5");
  past.send(declared + std::string(10000, ' '));
  const std::string full = past.readReplies(1, 5s);
  EXPECT_TRUE(full.starts_with("HTTP/1.1 503")) << full;

  // The stalled body's share comes back when its connection goes.
  stalled.reset();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  int status = 0;
  while ((status = app.rpc("/rpc/", envelope + std::string(20000, ' ')).status) == 503 &&
         std::chrono::steady_clock::now() < deadline) {
  }
  EXPECT_EQ(status, 200);
}

// Heads that declare the largest body a route takes and then send nothing lock out no one.
TEST_F(HttpService, StalledHeadsOfLargeBodiesLockOutNoRpc) {
  AppProcess app(tree_);
  std::vector<std::unique_ptr<RawConnection>> heads;
  for (int i = 0; i < 17; ++i) {
    heads.push_back(std::make_unique<RawConnection>(app.port()));
    heads.back()->send(
        "POST /rpc/ HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
        "Content-Length: 16777216\r\n\r\n");
  }
  EXPECT_EQ(app.call("PUT", "/").body, "I am alive");  // every head has been read
  const auto reply = app.rpc("/rpc/", R"({"method": "scanQuolvar", "params": {"args": [], "kwargs": {}}})");
  EXPECT_EQ(reply.status, 200) << reply.body;
}

TEST_F(HttpService, IdleAndTricklingClientsNeverLockOutANewOne) {
  AppProcess app(tree_);
  std::vector<std::unique_ptr<RawConnection>> idle, trickling;
  for (int i = 0; i < 300; ++i) idle.push_back(std::make_unique<RawConnection>(app.port()));
  for (int i = 0; i < 50; ++i) {
    trickling.push_back(std::make_unique<RawConnection>(app.port()));
    trickling.back()->send("PUT / HTTP/1.1\r\nHost: localhost\r\nX-Slow: ");
  }
  // More than the old cap of 256 held open: a fresh client is still answered at once.
  EXPECT_EQ(app.call("PUT", "/").body, "I am alive");
  // A head that does not arrive whole within a few seconds ends its connection.
  EXPECT_TRUE(trickling.front()->closedByPeer(15s));
  EXPECT_FALSE(idle.front()->closedByPeer(0ms)) << "an idle connection is kept while there is room";
}

}  // namespace
}  // namespace qv::e2e
