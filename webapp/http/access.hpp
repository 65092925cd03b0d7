#pragma once
// Who is served, decided from a request's head before its body is read: the Host must be a name
// of this server, a browser page must come from one, and when the server has an access token,
// every request but the alive probe must carry it (a Bearer header, the cookie a visit to
// /?token=TOKEN sets, or that query itself). The cookie carries a session value of this server
// run, never the token: browsers send a host's cookies to every port of that host.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webapp/http/host_names.hpp"
#include "webapp/http/message.hpp"

namespace qv::http {

struct AccessRules {
  std::vector<std::string> hostNames;  // names beside localhost, addresses and this machine's own
  std::string token;                   // empty: no token asked for
};

struct RequestHead {
  std::string_view method, target;
  std::optional<std::string_view> host;  // nullopt when absent or given more than once
  std::optional<std::string_view> origin, authorization, cookie;
};

class Access {
 public:
  explicit Access(AccessRules rules);
  // The port names the cookie and is the one port a given host name's pages may come from.
  void listeningOn(int port);

  struct Decision {
    std::optional<Response> refusal;    // the answer instead of the handler's
    std::optional<std::string> cookie;  // a Set-Cookie value for the answer
  };
  Decision decide(const RequestHead& head) const;

  const HostNames& hostNames() const { return names_; }
  // The value the cookie carries (empty without a token).
  const std::string& sessionValue() const { return session_; }

 private:
  bool tokenCarried(const RequestHead& head, bool& byQuery) const;

  HostNames names_;
  std::string token_;
  std::string session_;  // the cookie's value: new for every server run
  std::string cookieName_ = "quolvar-token";
  int port_ = 0;
};

// The request's target as logs show it: the value of every "token" item of its query reads
// [secret], since a log is kept longer and read more widely than the token is meant to be.
std::string loggableTarget(std::string_view target);

// A value no one can guess: 128 bits from the system's source, as 32 hexadecimal digits.
std::string randomSecret();

// Compares a presented secret with the expected one in a time that depends only on the
// presented one's length, never on how much of it matches.
bool sameSecret(std::string_view presented, std::string_view expected);

}  // namespace qv::http
