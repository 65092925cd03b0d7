#include "webapp/http/static_files.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using qv::http::Request;

// A folder www with a file, a sub-folder and links, next to a sibling www2 and a file outside.
class StaticFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("qv-static-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    fs::create_directories(www() / "sub");
    fs::create_directories(base_ / "www2");
    write(www() / "app.js", "console.log(1);");
    write(base_ / "www2" / "secret.txt", "secret");
    write(base_ / "outside.txt", "secret");
    fs::create_symlink(base_ / "outside.txt", www() / "link-out");
    fs::create_symlink("app.js", www() / "link-in");
  }
  void TearDown() override { fs::remove_all(base_); }
  static void write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  fs::path www() const { return base_ / "www"; }

  fs::path base_;
};

TEST_F(StaticFilesTest, ContainmentFollowsDotsAndLinksAndComparesComponents) {
  struct Case {
    std::string relative;
    bool inside;
  };
  const Case cases[] = {
      {"app.js", true},
      {"sub/../app.js", true},
      {"sub", true},         // inside, though not a file
      {"missing.js", true},  // inside, though absent
      {"link-in", true},
      {"../outside.txt", false},
      {"sub/../../outside.txt", false},
      {"../www2/secret.txt", false},  // a sibling whose name starts with the root's
      {"link-out", false},
      {"/etc/passwd", false},
      {std::string("app.js\0.png", 11), false},
      {"..", false},
  };
  const auto root = fs::canonical(www());
  for (const auto& c : cases) {
    auto resolved = qv::http::resolveInside(www(), c.relative);
    EXPECT_EQ(resolved.has_value(), c.inside) << c.relative;
    if (resolved) {
      auto [r, p] = std::mismatch(root.begin(), root.end(), resolved->begin(), resolved->end());
      EXPECT_EQ(r, root.end()) << *resolved;
    }
  }
}

TEST_F(StaticFilesTest, ServesFilesAndRefusesTheRest) {
  Request request;
  auto ok = qv::http::serveFileBelow(www(), "app.js", request);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "console.log(1);");
  EXPECT_EQ(*ok.header("Content-Type"), "text/javascript");
  EXPECT_EQ(qv::http::serveFileBelow(www(), "sub", request).status, 404);
  EXPECT_EQ(qv::http::serveFileBelow(www(), "missing.js", request).status, 404);
  EXPECT_EQ(qv::http::serveFileBelow(www(), "../outside.txt", request).status, 403);
  EXPECT_EQ(qv::http::serveFileBelow(www(), "link-out", request).status, 403);
}

TEST_F(StaticFilesTest, ConditionalRequestsAnswerNotModified) {
  Request plain;
  const auto first = qv::http::fileResponse(www() / "app.js", plain);
  const std::string lastModified = *first.header("Last-Modified");
  const std::string etag = *first.header("ETag");

  struct Case {
    std::string header, value;
    int status;
  };
  const Case cases[] = {
      {"if-modified-since", lastModified, 304},
      {"if-modified-since", "Thu, 01 Jan 1970 00:00:00 GMT", 200},
      {"if-modified-since", "not a date", 200},
      {"if-none-match", etag, 304},
      {"if-none-match", "\"other\", " + etag, 304},
      {"if-none-match", "W/" + etag, 304},
      {"if-none-match", "\"other\"", 200},
  };
  for (const auto& c : cases) {
    Request conditional;
    conditional.headers[c.header] = c.value;
    const auto r = qv::http::fileResponse(www() / "app.js", conditional);
    EXPECT_EQ(r.status, c.status) << c.header << ": " << c.value;
    EXPECT_EQ(r.body.empty(), c.status == 304);
  }

  // A changed file no longer matches what the client holds.
  fs::last_write_time(www() / "app.js", fs::last_write_time(www() / "app.js") + std::chrono::seconds(5));
  Request stale;
  stale.headers["if-none-match"] = etag;
  EXPECT_EQ(qv::http::fileResponse(www() / "app.js", stale).status, 200);
}

TEST(HttpDate, RoundTrips) {
  EXPECT_EQ(qv::http::httpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(qv::http::parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), std::optional<std::time_t>(784111777));
  EXPECT_FALSE(qv::http::parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT trailing"));
}

}  // namespace
