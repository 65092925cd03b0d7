#include "webapp/http/origin.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace {

struct Case {
  std::optional<std::string> origin, host;
  bool allowed;
};

std::string machineName() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

TEST(OriginCheck, RefusesPagesOfOtherSites) {
  const std::string own = machineName();
  const Case cases[] = {
      {std::nullopt, "localhost:50120", true},              // not sent by a browser page
      {"http://localhost:50120", "localhost:50120", true},  // the front-end itself
      {"http://LocalHost:50120", "localhost:50120", true},  // host names ignore case
      {"http://" + own + ":9000", own + ":9000", true},     // reached by the machine's name
      {"http://127.0.0.1:50120", "localhost:50120", true},  // loopback names are one host
      {"http://[::1]:50120", "127.0.0.1:50120", true},
      {"http://192.168.1.5", "192.168.1.5", true},  // default ports on both sides
      {"http://192.168.1.5:80", "192.168.1.5", true},
      {"http://[fe80::1]:50120", "[fe80::1]:50120", true},
      // Same-origin by the headers, but the name is not this machine's: a page of a domain that was
      // re-pointed at this machine (DNS rebinding) must not drive it.
      {"http://evil.example:50120", "evil.example:50120", false},
      {"http://" + own + ".evil.example", own + ".evil.example", false},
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
