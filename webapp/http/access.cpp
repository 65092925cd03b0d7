#include "webapp/http/access.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <random>

#include "core/errors.hpp"
#include "webapp/http/router.hpp"

namespace qv::http {

namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The value of `name` among separated "name=value" items (a query's "&", a cookie header's ";").
std::optional<std::string_view> itemValue(std::string_view items, char separator, std::string_view name) {
  while (!items.empty()) {
    const auto end = items.find(separator);
    const std::string_view item = trimmed(items.substr(0, end));
    const auto equals = item.find('=');
    if (equals != std::string_view::npos && item.substr(0, equals) == name) return item.substr(equals + 1);
    if (end == std::string_view::npos) break;
    items.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace

std::string randomSecret() {
  std::random_device random;  // the system's source (getrandom)
  std::string value;
  for (int i = 0; i < 4; ++i) value += fmt::format("{:08x}", random());
  return value;
}

std::string loggableTarget(std::string_view target) {
  const auto question = target.find('?');
  if (question == std::string_view::npos) return std::string(target);
  std::string out(target.substr(0, question));
  std::string_view items = target.substr(question + 1);
  char separator = '?';
  while (true) {
    const auto end = items.find('&');
    const std::string_view item = items.substr(0, end);
    const auto equals = item.find('=');
    out += separator;
    // Every item tokenCarried could take for the token.
    if (equals != std::string_view::npos && trimmed(item.substr(0, equals)) == "token") {
      out.append(item.substr(0, equals + 1)).append("[secret]");
    } else {
      out += item;
    }
    if (end == std::string_view::npos) return out;
    items.remove_prefix(end + 1);
    separator = '&';
  }
}

bool sameSecret(std::string_view presented, std::string_view expected) {
  if (expected.empty()) return false;
  unsigned difference = presented.size() != expected.size();
  for (std::size_t i = 0; i < presented.size(); ++i)
    difference |=
        static_cast<unsigned char>(presented[i]) ^ static_cast<unsigned char>(expected[i % expected.size()]);
  return difference == 0;
}

Access::Access(AccessRules rules) : names_(std::move(rules.hostNames)), token_(std::move(rules.token)) {
  // It travels in a query and a cookie as it is.
  if (!std::all_of(token_.begin(), token_.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
      }))
    throw ValueError("An access token holds only ASCII letters, digits and the characters - _ . ~");
  if (!token_.empty()) session_ = randomSecret();
}

void Access::listeningOn(int port) {
  port_ = port;
  cookieName_ = "quolvar-token-" + std::to_string(port);
}

bool Access::tokenCarried(const RequestHead& head, bool& byQuery) const {
  if (head.authorization && startsWithNoCase(*head.authorization, "Bearer ") &&
      sameSecret(trimmed(head.authorization->substr(7)), token_))
    return true;
  if (head.cookie) {
    if (auto value = itemValue(*head.cookie, ';', cookieName_); value && sameSecret(*value, session_))
      return true;
  }
  const auto question = head.target.find('?');
  if (question == std::string_view::npos) return false;
  const auto value = itemValue(head.target.substr(question + 1), '&', "token");
  byQuery = value && sameSecret(percentDecode(*value), token_);
  return byQuery;
}

Access::Decision Access::decide(const RequestHead& head) const {
  if (!head.host)
    return {plainText(400, "A request names its host in exactly one Host header\n"), std::nullopt};
  if (!names_.allowsHost(head.host))
    return {plainText(403,
                      "This server does not answer to that host name; start it with --allow-host NAME "
                      "to reach it by another name\n"),
            std::nullopt};
  if (!names_.allowsOrigin(head.origin, head.host, port_))
    return {plainText(403, "Requests from pages of other sites are refused\n"), std::nullopt};
  if (token_.empty()) return {};
  const std::string_view path = head.target.substr(0, head.target.find('?'));
  if (head.method == "PUT" && path == "/") return {};  // the alive probe stays open
  bool byQuery = false;
  if (!tokenCarried(head, byQuery)) {
    Response r =
        plainText(401,
                  "This server asks for its access token: open the address it printed when it "
                  "started (ending in /?token=...), or send the header Authorization: Bearer TOKEN\n");
    r.setHeader("WWW-Authenticate", "Bearer");
    return {std::move(r), std::nullopt};
  }
  if (!byQuery) return {};
  return {std::nullopt, cookieName_ + "=" + session_ + "; Path=/; HttpOnly; SameSite=Strict"};
}

}  // namespace qv::http
