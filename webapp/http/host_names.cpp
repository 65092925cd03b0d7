#include "webapp/http/host_names.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>

#include "core/errors.hpp"

namespace qv::http {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Lower case, without the final dot of a fully qualified name ("labpc.example.org.").
std::string canonicalName(std::string_view name) {
  if (name.size() > 1 && name.back() == '.') name.remove_suffix(1);
  return lower(name);
}

struct Authority {
  std::string host;  // canonical; IPv6 in brackets
  int port = 0;
  std::string scheme;  // an Origin's, lower case
};

// "host", "host:port", "[v6]" or "[v6]:port"; nullopt when malformed.
std::optional<Authority> parseAuthority(std::string_view text, int defaultPort) {
  if (text.empty()) return std::nullopt;
  Authority a;
  std::string_view portText;
  if (text.front() == '[') {
    auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    a.host = text.substr(0, close + 1);
    auto rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      portText = rest.substr(1);
    }
  } else {
    auto colon = text.find(':');
    a.host = text.substr(0, colon);
    if (colon != std::string_view::npos) portText = text.substr(colon + 1);
  }
  if (a.host.empty() || a.host.find_first_of("/?#@ \t") != std::string::npos) return std::nullopt;
  a.host = canonicalName(a.host);
  if (portText.empty()) {
    a.port = defaultPort;
  } else {
    if (portText.size() > 5 || !std::all_of(portText.begin(), portText.end(), ::isdigit)) return std::nullopt;
    a.port = std::stoi(std::string(portText));
  }
  return a;
}

std::optional<Authority> parseOrigin(std::string_view origin) {
  auto sep = origin.find("://");
  if (sep == std::string_view::npos) return std::nullopt;  // "null" and other opaque origins
  const std::string scheme = lower(origin.substr(0, sep));
  int defaultPort = scheme == "http" ? 80 : scheme == "https" ? 443 : -1;
  if (defaultPort < 0) return std::nullopt;
  auto authority = origin.substr(sep + 3);
  if (!authority.empty() && authority.back() == '/') authority.remove_suffix(1);
  auto parsed = parseAuthority(authority, defaultPort);
  if (parsed) parsed->scheme = scheme;
  return parsed;
}

bool isLoopbackName(const std::string& host) {
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

// An IPv4 address in dotted form or an IPv6 address in brackets: a name service cannot re-point
// an address.
bool isAddressLiteral(const std::string& host) {
  unsigned char address[16];
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    return ::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), address) == 1;
  return ::inet_pton(AF_INET, host.c_str(), address) == 1;
}

// The host name, its fully qualified form as the name service gives it, and the short name
// under .local (multicast DNS).
std::vector<std::string> machineNames() {
  std::vector<std::string> names;
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || !*name) return names;
  const std::string host = canonicalName(name);
  names.push_back(host);
  names.push_back(host.substr(0, host.find('.')) + ".local");
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &found) == 0) {
    if (found && found->ai_canonname) names.push_back(canonicalName(found->ai_canonname));
    ::freeaddrinfo(found);
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// The address in its one text form ("::FFFF:127.0.0.1" is "127.0.0.1"); "" when not an address.
std::string addressText(std::string host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  in_addr v4{};
  in6_addr v6{};
  char text[INET6_ADDRSTRLEN] = {};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return ::inet_ntop(AF_INET, &v4, text, sizeof text);
  if (::inet_pton(AF_INET6, host.c_str(), &v6) != 1) return "";
  if (IN6_IS_ADDR_V4MAPPED(&v6)) return ::inet_ntop(AF_INET, &v6.s6_addr[12], text, sizeof text);
  return ::inet_ntop(AF_INET6, &v6, text, sizeof text);
}

bool isInterfaceAddress(const std::string& address) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool found = false;
  for (const ifaddrs* i = list; i && !found; i = i->ifa_next) {
    if (!i->ifa_addr) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (i->ifa_addr->sa_family == AF_INET) {
      found = address == ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr,
                                     text, sizeof text);
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      found = address == ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr,
                                     text, sizeof text);
    }
  }
  ::freeifaddrs(list);
  return found;
}

}  // namespace

bool isThisMachine(std::string_view host) {
  const std::string name = canonicalName(host);
  if (name == "localhost") return true;
  const std::string address = addressText(name);
  if (address.empty()) {
    const auto own = machineNames();
    return std::find(own.begin(), own.end(), name) != own.end();
  }
  // Other loopback addresses (127.0.0.2) are this machine, but may be another user's program.
  return address == "127.0.0.1" || address == "::1" || isInterfaceAddress(address);
}

HostNames::HostNames(std::vector<std::string> given) : own_(machineNames()) {
  for (const auto& name : given) {
    if (name.empty()) continue;
    // A Host header's name never holds a scheme, port or path: such a name would never match.
    const auto authority = parseAuthority(name, 0);
    if (!authority || authority->port != 0)
      throw ValueError("'" + name + "' is not a host name to answer to: give the name alone, " +
                       "without scheme, port or path");
    given_.push_back(authority->host);
  }
}

bool HostNames::given(const std::string& name) const {
  return std::find(given_.begin(), given_.end(), name) != given_.end();
}

bool HostNames::allowsName(const std::string& name) const {
  return isLoopbackName(name) || isAddressLiteral(name) || given(name) ||
         std::find(own_.begin(), own_.end(), name) != own_.end();
}

bool HostNames::allowsHost(std::optional<std::string_view> host) const {
  if (!host) return false;
  const auto to = parseAuthority(*host, 80);
  return to && allowsName(to->host);
}

bool HostNames::allowsOrigin(std::optional<std::string_view> origin, std::optional<std::string_view> host,
                             int ownPort) const {
  if (!origin) return true;
  if (!host) return false;
  const auto from = parseOrigin(*origin);
  const auto to = parseAuthority(*host, 80);
  if (!from || !to) return false;
  // A given name is another origin on any other port or scheme (another service of that host).
  if (given(from->host)) return from->scheme == "http" && from->port == ownPort;
  if (from->port != to->port || !allowsName(to->host)) return false;
  return from->host == to->host || (isLoopbackName(from->host) && isLoopbackName(to->host));
}

}  // namespace qv::http
