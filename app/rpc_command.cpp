#include <fmt/format.h>

#include <iostream>
#include <nlohmann/json.hpp>

#include "app/commands.hpp"
#include "core/errors.hpp"
#include "core/json_wire.hpp"
#include "core/log.hpp"
#include "core/pyhelpers.hpp"
#include "webapp/http/client.hpp"
#include "webapp/http/host_names.hpp"
#include "webapp/server.hpp"

namespace qv::app {
namespace {

Logger log() { return logger("qv-cli"); }

struct Address {
  std::string host;
  int port = 80;
  std::string target;
};

// http://host[:port][/path], host a name, an IPv4 address or an IPv6 address in brackets.
Address parseAddress(const std::string& url) {
  const auto invalid = [&] { return ValueError("Invalid URL '" + url + "': only http://host[:port]/path"); };
  constexpr std::string_view scheme = "http://";
  if (url.compare(0, scheme.size(), scheme) != 0) throw invalid();
  const std::string rest = url.substr(scheme.size());
  const std::size_t slash = rest.find('/');
  const std::string authority = rest.substr(0, slash);
  Address a;
  a.target = slash == std::string::npos ? "/" : rest.substr(slash);
  std::size_t hostEnd = authority.size();
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string::npos) throw invalid();
    a.host = authority.substr(1, close - 1);
    hostEnd = close + 1;
  } else {
    hostEnd = std::min(authority.find(':'), authority.size());
    a.host = authority.substr(0, hostEnd);
  }
  if (a.host.empty()) throw invalid();
  if (hostEnd < authority.size()) {
    if (authority[hostEnd] != ':') throw invalid();
    const std::string port = authority.substr(hostEnd + 1);
    if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) throw invalid();
    a.port = static_cast<int>(toInt(Value(port)));
  }
  return a;
}

}  // namespace

std::string tokenFor(const std::string& host, int port, int ownPort, const std::string& token,
                     bool remembered) {
  if (!remembered || token.empty() || (port == ownPort && http::isThisMachine(host))) return token;
  log()->warn(
      "The access token this user keeps for port {} is not sent to {}:{}, which is not this machine's "
      "server on that port (give it with --token to send it)",
      ownPort, host, port);
  return "";
}

void send_rpc(const std::string& address, const std::optional<std::string>& json,
              const std::optional<std::string>& method, const std::optional<std::string>& args,
              const std::optional<std::string>& kwargs, const std::string& token) {
  std::string text;
  if (json) {
    text = *json;
  } else {
    if (!method) log()->error("Please provide a method name");
    text = fmt::format(R"({{"method": "{}", "params":{{"args":[{}], "kwargs":{{{}}} }} }})",
                       method.value_or(""), args.value_or(""), kwargs.value_or(""));
  }
  const Value envelope = parseJson(text);
  const Address a = parseAddress(address);
  http::ClientRequest request{"POST", a.target, toWire(envelope), {{"Content-Type", "application/json"}}};
  if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + token);
  const auto reply = http::send(a.host, a.port, request);
  std::cout << reply.body << std::endl;
}

int runRpcCommand(const Options& options, const std::string& token, bool tokenRemembered) {
  const std::string address = options.url.value_or("http://localhost:" + options.port + "/rpc/");
  log()->info("Setting url to {}", address);
  if (!options.data && !options.method) {
    logOwnLines(
        log(), ERROR,
        "You need to specify data in json format ora method name please refer to\n\n\tQuolvarApprpc -h");
    return 1;
  }
  log()->info("Sending the rpc request");
  const Address to = parseAddress(address);
  // The port the remembered token belongs to; -p is not read otherwise (-u names the server).
  const int ownPort = tokenRemembered && !token.empty() ? web::portNumber(options.port) : to.port;
  send_rpc(address, options.data, options.method, options.args, options.kwargs,
           tokenFor(to.host, to.port, ownPort, token, tokenRemembered));
  return 0;
}

}  // namespace qv::app
