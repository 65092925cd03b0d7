#include <CLI/CLI.hpp>
#include <cctype>

#include "app/options.hpp"

namespace qv::app {
namespace {

constexpr const char* kEpilog = R"(
Examples:
=========
  QuolvarApp -p 9000 server -d
      Starts the server in the background on port 9000; then open a browser at
      http://localhost:9000
  QuolvarApp -p 6666 server -k
      Stops the server on port 6666 by sending it a DELETE request
  QuolvarApp -p 7777 rpc --data '{"method": "scanQuolvar", "params": {"args": [], "kwargs": {}}}'
      Sends an rpc request for scanQuolvar to the server on port 7777
)";

constexpr const char* kDataHelp =
    "The JSON text of the request can be given directly instead of\n"
    "--method, --args and --kwargs, with the parameters split in\n"
    "\"args\" and \"kwargs\", for example:\n"
    "{\"method\": \"someFunction\", \"params\": {\"args\": [1, 2, 3], \"kwargs\": {}}}";

// An option's value never looks like another option ("-p --mock" lacks the port, it does not
// name the port "--mock"); negative numbers are values ("-p -1", "--args -1,2").
const CLI::Validator kAValue(
    [](std::string& value) -> std::string {
      const bool option = value.size() > 1 && value[0] == '-' &&
                          !(std::isdigit(static_cast<unsigned char>(value[1])) || value[1] == '.');
      return option ? "the value is missing (" + value + " is an option)" : "";
    },
    "");

// The checks every option with a value gets; given twice, the last value counts.
CLI::Option* valued(CLI::Option* option) {
  return option->check(kAValue)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

}  // namespace

std::optional<int> parseCommandLine(int argc, char** argv, int defaultPort, Options& out) {
  CLI::App app("Command line interface for the Server of the Quolvar Sprint", "QuolvarApp");
  app.failure_message(CLI::FailureMessage::help);  // usage, then the error
  app.footer(kEpilog);
  app.require_subcommand(0, 1);

  out.port = std::to_string(defaultPort);
  app.add_flag("-v,--verbose", out.verbose, "Make the output verbose");
  valued(app.add_option("-p,--port", out.port, "Port to listen to (" + std::to_string(defaultPort) + ")"));
  app.add_flag("--debug", out.debug, "Debug mode (for developers)");
  app.add_flag("--mock", out.mock, "Mocking mode (for developers)");
  app.add_flag("--demo-mode", out.demoMode, "Demo mode (for conferences)");
  valued(app.add_option("-o,--output", out.output, "Output file for logs"));
  valued(app.add_option("--config", out.config, "Load configuration file for server"));
  valued(app.add_option("--data-folder", out.dataFolder,
                        "Folder for recordings (default ~/QuolvarData; a folder per day below it)"));
  valued(app.add_option("--min-free-space", out.minFreeSpace,
                        "Free space recordings leave on the data folder's disk: a size (2GB)\n"
                        "or a share (10%); default 1GB or 5%, whichever is larger"));
  valued(app.add_option("--log", out.log, "Logging level"))
      ->check(CLI::IsMember({"INFO", "DEBUG", "WARNING", "ERROR", "CRITICAL"}));
  app.add_option("--allow-host", out.allowHosts,
                 "Also serve requests that name this host (a proxy's or an alias's name);\n"
                 "may be given more than once")
      ->check(kAValue)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  valued(app.add_option("--token", out.token,
                        "Access token every request must carry; 'auto' makes a new one and\n"
                        "prints the address with it (clients: the server's token)"));
  valued(app.add_option("--listen", out.listen,
                        "IP address to listen on (127.0.0.1: this machine only);\n"
                        "default every interface"));

  app.get_formatter()->label("SUBCOMMAND", "command");
  const std::string commands =
      "command (For further information for every command, type in 'QuolvarApp <command> -h')";

  CLI::App* server = app.add_subcommand("server", "Start or stop server")->group(commands);
  server->add_flag("-k,--kill", out.kill, "Stop server,        you have to provide a port number");
  server->add_flag("-d,--daemon", out.daemon, "Start server daemon (background)");

  CLI::App* rpc = app.add_subcommand("rpc", "Send an rpc request to the server")->group(commands);
  valued(rpc->add_option("--method", out.method, "Rpc method"));
  valued(rpc->add_option("--args", out.args, "Argumens for the rpc, comma separated and without spaces"));
  valued(rpc->add_option("--kwargs", out.kwargs,
                         "Optional arguments for the rpc method, comma separated and without spaces"));
  valued(rpc->add_option("--data", out.data, kDataHelp));
  valued(rpc->add_option(
      "-u,--url", out.url,
      "Url of the server listening, \ne.g. http://localhost:" + std::to_string(defaultPort) + "/rpc/"));

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e);
    return status == 0 ? 0 : 2;  // usage errors end with 2, help with 0
  }
  if (server->parsed()) out.command = "server";
  if (rpc->parsed()) out.command = "rpc";
  return std::nullopt;
}

}  // namespace qv::app
