#include "webapp/http/router.hpp"

#include <gtest/gtest.h>

#include "core/errors.hpp"

namespace {

using qv::http::Request;
using qv::http::Response;
using Groups = std::vector<std::string>;

Request requestFor(std::string method, std::string path) {
  Request r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.target = r.path;
  return r;
}

// Each handler answers its name and the groups it received.
qv::http::Handler named(std::string name) {
  return [name](const Request&, const Groups& groups) {
    Response r;
    r.body = name;
    for (const auto& g : groups) r.body += "|" + g;
    return r;
  };
}

qv::http::Router rpcLikeRoutes() {
  qv::http::Router routes;
  routes.add("/", {{"GET", named("root")}, {"PUT", named("probe")}});
  routes.add("/static/(.*)", {{"GET", named("static")}});
  routes.add("/rpc/", {{"POST", named("module")}});
  routes.add("/rpc/([0-9,a-z,A-Z]+)", {{"POST", named("instrument")}});
  routes.add("/rpc/([0-9,a-z,A-Z]+)/([0-9,a-z,A-Z]+)", {{"POST", named("measurement")}});
  return routes;
}

TEST(Router, MatchesWholePathsInOrder) {
  struct Case {
    std::string method, path;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"GET", "/", 200, "root"},
      {"PUT", "/", 200, "probe"},
      {"POST", "/rpc/", 200, "module"},
      {"POST", "/rpc", 404, ""},
      {"POST", "/rpc/a-b", 404, ""},
      {"POST", "/rpc/a_b", 404, ""},
      {"POST", "/rpc/a.b", 404, ""},
      {"POST", "/rpc/ab,12", 200, "instrument|ab,12"},
      {"POST", "/rpc/ab/12", 200, "measurement|ab|12"},
      {"POST", "/rpc/1/2/3", 404, ""},
      {"POST", "//rpc/", 404, ""},
      {"GET", "/static/js/app.js", 200, "static|js/app.js"},
      {"GET", "/static/%2e%2e/x", 200, "static|../x"},          // groups are decoded once...
      {"GET", "/static/%252e%252e/x", 200, "static|%2e%2e/x"},  // ...and only once
      {"GET", "/static/%zz", 200, "static|%zz"},
      {"DELETE", "/", 405, ""},
      {"GET", "/rpc/", 405, ""},
      {"BREW", "/", 405, ""},
  };
  const auto routes = rpcLikeRoutes();
  for (const auto& c : cases) {
    const Response r = routes.handle(requestFor(c.method, c.path));
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    if (c.status == 200) {
      EXPECT_EQ(r.body, c.body) << c.method << " " << c.path;
    }
  }
  const Response refused = routes.handle(requestFor("DELETE", "/"));
  ASSERT_NE(refused.header("Allow"), nullptr);
  EXPECT_EQ(*refused.header("Allow"), "GET, PUT");
}

TEST(Router, EscapingErrorsBecomeATextTrace) {
  qv::http::Router routes;
  routes.add("/fail",
             {{"GET", [](const Request&, const Groups&) -> Response { throw qv::KeyError("args"); }}});
  routes.add("/odd", {{"GET", [](const Request&, const Groups&) -> Response { throw 42; }}});
  std::string seen;
  routes.onHandlerError([&](const Request& r, const std::exception& e) { seen = r.path + " " + e.what(); });

  const Response r = routes.handle(requestFor("GET", "/fail"));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(*r.header("Content-Type"), "text/plain");
  EXPECT_NE(r.body.find("KeyError: 'args'"), std::string::npos) << r.body;
  EXPECT_EQ(seen, "/fail 'args'");
  EXPECT_EQ(routes.handle(requestFor("GET", "/odd")).status, 500);
}

}  // namespace

namespace {

TEST(Router, RefusesPathsTooLongToMatchSafely) {
  const auto routes = rpcLikeRoutes();
  // Before the limit, a path this long overflowed the stack inside the regex matcher.
  EXPECT_EQ(routes.handle(requestFor("GET", "/static/" + std::string(200000, 'a'))).status, 414);
  EXPECT_EQ(routes.handle(requestFor("POST", "/rpc/" + std::string(200000, 'a'))).status, 414);
  EXPECT_EQ(routes.handle(requestFor("GET", "/static/" + std::string(8000, 'a'))).status, 200);
}

}  // namespace
