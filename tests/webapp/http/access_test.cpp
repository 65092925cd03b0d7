#include "webapp/http/access.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/errors.hpp"

namespace qv::http {
namespace {

struct Case {
  const char* what;
  std::string method, target;
  std::optional<std::string> authorization, cookie;
  int status;       // 0: served
  bool setsCookie;  // the answer hands the token to the browser
};

Access::Decision decide(const Access& access, const Case& c) {
  const auto view = [](const std::optional<std::string>& s) {
    return s ? std::optional<std::string_view>(*s) : std::nullopt;
  };
  return access.decide(
      {c.method, c.target, "localhost:50120", std::nullopt, view(c.authorization), view(c.cookie)});
}

TEST(AccessToken, EveryRequestButTheProbeCarriesIt) {
  Access access({{}, "s3cret-Token_1"});
  access.listeningOn(50120);
  // The cookie carries the server's session value, never the token.
  const std::string cookie = "quolvar-token-50120=" + access.sessionValue();
  const Case cases[] = {
      {"the alive probe", "PUT", "/", {}, {}, 0, false},
      {"the probe with a query", "PUT", "/?x=1", {}, {}, 0, false},
      {"the page", "GET", "/", {}, {}, 401, false},
      {"the stop request", "DELETE", "/", {}, {}, 401, false},
      {"rpc", "POST", "/rpc/", {}, {}, 401, false},
      {"upload", "POST", "/upload", {}, {}, 401, false},
      {"static", "GET", "/static/index.html", {}, {}, 401, false},
      {"files", "GET", "/files/a.txt", {}, {}, 401, false},
      {"bearer", "POST", "/rpc/", "Bearer s3cret-Token_1", {}, 0, false},
      {"bearer, any case", "DELETE", "/", "bearer s3cret-Token_1", {}, 0, false},
      {"bearer, wrong", "POST", "/rpc/", "Bearer s3cret-Token_2", {}, 401, false},
      {"bearer, longer", "POST", "/rpc/", "Bearer s3cret-Token_1x", {}, 401, false},
      {"bearer, a prefix", "POST", "/rpc/", "Bearer s3cret", {}, 401, false},
      {"bearer, empty", "POST", "/rpc/", "Bearer ", {}, 401, false},
      {"basic", "POST", "/rpc/", "Basic s3cret-Token_1", {}, 401, false},
      {"cookie", "POST", "/rpc/", {}, cookie, 0, false},
      {"cookie among others", "GET", "/static/a.js", {}, "a=b; " + cookie + "; c=d", 0, false},
      {"another port's cookie", "GET", "/", {}, "quolvar-token-50121=" + access.sessionValue(), 401, false},
      {"the token as the cookie", "GET", "/", {}, "quolvar-token-50120=s3cret-Token_1", 401, false},
      {"an empty cookie", "GET", "/", {}, "quolvar-token-50120=", 401, false},
      {"cookie, wrong", "GET", "/", {}, "quolvar-token-50120=nope", 401, false},
      {"the visit that hands it over", "GET", "/?token=s3cret-Token_1", {}, {}, 0, true},
      {"among other query items", "GET", "/?a=1&token=s3cret%2DToken_1", {}, {}, 0, true},
      {"a wrong one in the query", "GET", "/?token=s3cret", {}, {}, 401, false},
      {"the token in the path", "GET", "/s3cret-Token_1", {}, {}, 401, false},
  };
  for (const auto& c : cases) {
    const auto decision = decide(access, c);
    EXPECT_EQ(decision.refusal ? decision.refusal->status : 0, c.status) << c.what;
    EXPECT_EQ(decision.cookie.has_value(), c.setsCookie) << c.what;
    if (decision.refusal && decision.refusal->status == 401) {
      EXPECT_EQ(*decision.refusal->header("WWW-Authenticate"), "Bearer") << c.what;
    }
    if (decision.cookie) {
      EXPECT_EQ(*decision.cookie, cookie + "; Path=/; HttpOnly; SameSite=Strict") << c.what;
    }
  }
}

TEST(AccessToken, LogsShowTargetsWithoutTheirToken) {
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/"},
      {"/?token=s3cret", "/?token=[secret]"},
      {"/static/a.js?v=1&token=s3cret&x=token", "/static/a.js?v=1&token=[secret]&x=token"},
      {"/?%20token=a&token=b", "/?%20token=a&token=[secret]"},
      {"/? token=a&tokens=b&token", "/? token=[secret]&tokens=b&token"},
      {"/?token=&&", "/?token=[secret]&&"},
  };
  for (const auto& [target, logged] : cases) EXPECT_EQ(loggableTarget(target), logged) << target;
}

TEST(AccessToken, OffByDefaultAndTheHostIsCheckedFirst) {
  const Access open({{}, ""});
  EXPECT_FALSE(decide(open, {"page", "GET", "/", {}, {}, 0, false}).refusal);
  EXPECT_FALSE(decide(open, {"stop", "DELETE", "/", {}, {}, 0, false}).refusal);
  EXPECT_FALSE(decide(open, {"query", "GET", "/?token=", {}, {}, 0, false}).cookie);
  const Access guarded({{}, "t"});
  const auto foreign =
      guarded.decide({"GET", "/?token=t", "evil.example", std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(foreign.refusal);
  EXPECT_EQ(foreign.refusal->status, 403);
  EXPECT_FALSE(foreign.cookie);
  const auto noHost = guarded.decide({"PUT", "/", std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(noHost.refusal);
  EXPECT_EQ(noHost.refusal->status, 400);
}

TEST(AccessToken, TheCookieValueIsNewForEveryServerRunAndNeverTheToken) {
  const Access first({{}, "s3cret-Token_1"}), second({{}, "s3cret-Token_1"});
  EXPECT_EQ(first.sessionValue().size(), 32u);
  EXPECT_NE(first.sessionValue(), second.sessionValue());
  EXPECT_EQ(first.sessionValue().find("s3cret"), std::string::npos);
  // One run's cookie opens nothing on the next.
  Access later({{}, "s3cret-Token_1"});
  later.listeningOn(50120);
  const auto decision = decide(
      later, {"old cookie", "GET", "/", {}, "quolvar-token-50120=" + first.sessionValue(), 401, false});
  ASSERT_TRUE(decision.refusal);
  EXPECT_EQ(decision.refusal->status, 401);
}

TEST(AccessToken, OnlyTextThatTravelsAsItIsMakesAToken) {
  for (const char* bad : {"a b", "a;b", "a=b", "tök", "a,b", "a\"b"})
    EXPECT_THROW(Access({{}, bad}), ValueError) << bad;
  EXPECT_NO_THROW(Access({{}, "Az09-_.~"}));
}

TEST(AccessToken, SecretsCompareWhole) {
  EXPECT_TRUE(sameSecret("abc", "abc"));
  for (const char* other : {"", "ab", "abd", "abcd", "ABC", "cab"})
    EXPECT_FALSE(sameSecret(other, "abc")) << other;
  EXPECT_FALSE(sameSecret("", ""));  // no token is never a match
}

}  // namespace
}  // namespace qv::http
