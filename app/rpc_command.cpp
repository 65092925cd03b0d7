#include <fmt/format.h>

#include <iostream>
#include <nlohmann/json.hpp>
#include <regex>

#include "app/commands.hpp"
#include "core/errors.hpp"
#include "core/json_wire.hpp"
#include "core/log.hpp"
#include "core/pyhelpers.hpp"
#include "webapp/http/client.hpp"

namespace qv::app {
namespace {

Logger log() { return logger("qv-cli"); }

struct Address {
  std::string host;
  int port = 80;
  std::string target;
};

Address parseAddress(const std::string& url) {
  static const std::regex pattern(R"(^http://([^/:]+|\[[^\]]+\])(?::(\d+))?(/.*)?$)");
  std::smatch m;
  if (!std::regex_match(url, m, pattern))
    throw ValueError("Invalid URL '" + url + "': only http://host[:port]/path");
  Address a;
  a.host = m[1].str();
  if (a.host.front() == '[') a.host = a.host.substr(1, a.host.size() - 2);
  if (m[2].matched) a.port = static_cast<int>(toInt(Value(m[2].str())));
  a.target = m[3].matched ? m[3].str() : "/";
  return a;
}

}  // namespace

void send_rpc(const std::string& address, const std::optional<std::string>& json,
              const std::optional<std::string>& method, const std::optional<std::string>& args,
              const std::optional<std::string>& kwargs) {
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
  const auto reply = http::request("POST", a.host, a.port, a.target, toWire(envelope), "application/json");
  std::cout << reply.body << std::endl;
}

int runRpcCommand(const Options& options) {
  const std::string address = options.url.value_or("http://localhost:" + options.port + "/rpc/");
  log()->info("Setting url to {}", address);
  if (!options.data && !options.method) {
    log()->error(
        "You need to specify data in json format ora method name please refer to\n\n\tQuolvarApprpc -h");
    return 1;
  }
  log()->info("Sending the rpc request");
  send_rpc(address, options.data, options.method, options.args, options.kwargs);
  return 0;
}

}  // namespace qv::app
