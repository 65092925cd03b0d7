#include "webapp/http/origin.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>

namespace qv::http {

namespace {

struct Authority {
  std::string host;  // lower case; IPv6 in brackets
  int port = 0;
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
  if (a.host.empty() || a.host.find_first_of("/?#@ ") != std::string::npos) return std::nullopt;
  std::transform(a.host.begin(), a.host.end(), a.host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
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
  std::string scheme(origin.substr(0, sep));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  int defaultPort = scheme == "http" ? 80 : scheme == "https" ? 443 : -1;
  if (defaultPort < 0) return std::nullopt;
  auto authority = origin.substr(sep + 3);
  if (!authority.empty() && authority.back() == '/') authority.remove_suffix(1);
  return parseAuthority(authority, defaultPort);
}

bool isLoopbackName(const std::string& host) {
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

// A host name a page may legitimately reach this server by: loopback, an address literal, or
// this machine's own name. Any other name may be an attacker's domain re-pointed at this machine
// (DNS rebinding), whose pages are "same-origin" with it.
bool isOwnHostName(const std::string& host) {
  if (isLoopbackName(host) || host.front() == '[') return true;
  if (std::all_of(host.begin(), host.end(),
                  [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; }))
    return true;
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return false;
  std::string own(name);
  std::transform(own.begin(), own.end(), own.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return host == own;
}

}  // namespace

bool originAllowed(std::optional<std::string_view> origin, std::optional<std::string_view> host) {
  if (!origin) return true;
  if (!host) return false;
  auto from = parseOrigin(*origin);
  auto to = parseAuthority(*host, 80);
  if (!from || !to || from->port != to->port || !isOwnHostName(to->host)) return false;
  return from->host == to->host || (isLoopbackName(from->host) && isLoopbackName(to->host));
}

}  // namespace qv::http
