#include "webapp/http/host_names.hpp"

#include <gtest/gtest.h>
#include <netdb.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "core/errors.hpp"

namespace {

using qv::http::HostNames;

std::string machineName() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

std::optional<std::string_view> view(const std::optional<std::string>& s) {
  return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

TEST(HostCheck, OnlyNamesOfThisServerAreServed) {
  const HostNames names({"proxy.lab.example", "Alias.Lab.Example."});
  const std::string own = machineName();
  const std::string shortName = own.substr(0, own.find('.'));
  struct Case {
    std::optional<std::string> host;
    bool allowed;
  };
  const Case cases[] = {
      {"localhost:50120", true},
      {"LOCALHOST", true},
      {"localhost.", true},  // the fully qualified form of a name
      {"127.0.0.1:50120", true},
      {"192.168.1.5", true},  // an address literal cannot be re-pointed
      {"[::1]:50120", true},
      {"[fe80::1]", true},
      {own + ":50120", true},
      {shortName + ".local:50120", true},
      {"proxy.lab.example", true},  // given names, without case and final dot
      {"alias.lab.example:8080", true},
      {"evil.example", false},
      {"evil.example:50120", false},
      {own + ".evil.example", false},
      {"localhost.evil.example", false},
      {"127.0.0.1.evil.example", false},
      {"lab.example", false},
      {"999.1.1.1", false},  // not an address, so a name, and not ours
      {"[fe80::zz]", false},
      {"", false},
      {"localhost:50x", false},
      {"user@localhost", false},
      {std::nullopt, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(names.allowsHost(view(c.host)), c.allowed) << "Host " << c.host.value_or("(none)");
}

// A given name that a Host header can never carry is refused when the server starts, not left to
// answer 403 to the proxy it was meant for.
TEST(HostCheck, GivenNamesWithSchemePortOrPathAreRefused) {
  for (const std::string name : {"proxy:8080", "http://proxy", "proxy/app", "user@proxy", "[::1]:80"})
    EXPECT_THROW(HostNames({name}), qv::ValueError) << name;
  EXPECT_TRUE(HostNames({"[fd00::7]"}).allowsHost("[FD00::7]:50120"));
}

TEST(HostCheck, TheFullyQualifiedNameIsOneOfTheMachinesNames) {
  // Whatever the name service calls this machine (where it knows it).
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  const std::string own = machineName();
  if (getaddrinfo(own.c_str(), nullptr, &hints, &found) != 0 || !found || !found->ai_canonname)
    GTEST_SKIP() << "the name service does not know " << own;
  const std::string fqdn = found->ai_canonname;
  freeaddrinfo(found);
  EXPECT_TRUE(HostNames().allowsHost(fqdn + ":50120")) << fqdn;
}

TEST(OriginCheck, RefusesPagesOfOtherSites) {
  const std::string own = machineName();
  const HostNames names({"proxy.lab.example"});
  struct Case {
    std::optional<std::string> origin, host;
    bool allowed;
  };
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
      // A page under a given name, with this server's scheme and port: its Host is whatever a
      // proxy sends. The name's other ports and schemes are other services of that host.
      {"http://proxy.lab.example:50120", "localhost:50120", true},
      {"http://PROXY.lab.example:50120", "proxy.lab.example:50120", true},
      {"https://proxy.lab.example", "localhost:50120", false},
      {"https://proxy.lab.example:50120", "localhost:50120", false},
      {"http://proxy.lab.example:8080", "proxy.lab.example:8080", false},
      {"http://proxy.lab.example", "proxy.lab.example", false},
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
    EXPECT_EQ(names.allowsOrigin(view(c.origin), view(c.host), 50120), c.allowed)
        << "Origin " << c.origin.value_or("(none)") << " Host " << c.host.value_or("(none)");
  }
}

// Where a remembered token may go: this machine's own addresses and names, not every loopback
// address (another user's program may hold 127.0.0.2 on the same port) and no other host.
TEST(ThisMachine, OwnNamesAndAddressesOnly) {
  const std::string own = machineName();
  std::string upper = own;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::pair<std::string, bool> cases[] = {
      {"localhost", true},
      {"LocalHost", true},
      {"127.0.0.1", true},
      {"::1", true},
      {"[::1]", true},
      {"::ffff:127.0.0.1", true},
      {own, true},
      {upper, true},
      {own + ".", true},
      {"127.0.0.2", false},
      {"127.1.2.3", false},
      {"192.0.2.7", false},
      {"[2001:db8::1]", false},
      {"evil.example", false},
      {own + ".evil.example", false},
      {"localhost.evil.example", false},
      {"", false},
  };
  for (const auto& [host, local] : cases) EXPECT_EQ(qv::http::isThisMachine(host), local) << host;
}

}  // namespace
