#include "webapp/http/origin.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct Case {
  std::optional<std::string> origin, host;
  bool allowed;
};

TEST(OriginCheck, RefusesPagesOfOtherSites) {
  const Case cases[] = {
      {std::nullopt, "localhost:50120", true},              // not sent by a browser page
      {"http://localhost:50120", "localhost:50120", true},  // the front-end itself
      {"http://LocalHost:50120", "localhost:50120", true},  // host names ignore case
      {"http://vm:9000", "vm:9000", true},                  // reached by host name
      {"http://127.0.0.1:50120", "localhost:50120", true},  // loopback names are one host
      {"http://[::1]:50120", "127.0.0.1:50120", true},
      {"http://example.com", "example.com", true},  // default ports on both sides
      {"http://example.com:80", "example.com", true},
      {"http://evil.example:50120", "localhost:50120", false},  // another site
      {"http://localhost:8080", "localhost:50120", false},      // another port is another site
      {"http://127.0.0.1:8080", "localhost:50120", false},
      {"https://localhost", "localhost:50120", false},
      {"null", "localhost:50120", false},               // sandboxed or file pages
      {"http://localhost:50120", std::nullopt, false},  // nothing to compare with
      {"localhost:50120", "localhost:50120", false},    // not an origin
      {"http://localhost:50120@evil.example", "localhost:50120", false},
      {"http://localhost:5012x", "localhost:5012x", false},
  };
  for (const auto& c : cases) {
    auto view = [](const std::optional<std::string>& s) {
      return s ? std::optional<std::string_view>(*s) : std::nullopt;
    };
    EXPECT_EQ(qv::http::originAllowed(view(c.origin), view(c.host)), c.allowed)
        << "Origin " << c.origin.value_or("(none)") << " Host " << c.host.value_or("(none)");
  }
}

}  // namespace
