#pragma once
// The two command words: server (start, background start, stop) and rpc.
#include <optional>
#include <string>

#include "app/options.hpp"
#include "webapp/server.hpp"

namespace qv::app {

// A remembered token (the settings file's, the token file's, not the command line's) goes only to
// this machine on the port it is remembered for: never to another host that --url or --listen
// names.
int runServerCommand(const Options& options, const web::NetworkAccess& access, bool tokenRemembered = false);
// Carries the server's token when there is one.
int runRpcCommand(const Options& options, const std::string& token, bool tokenRemembered = false);
// The token a client sends to host:port: a token given on the command line as asked; a
// remembered one only to this machine on `ownPort` ("" elsewhere, said in the log).
std::string tokenFor(const std::string& host, int port, int ownPort, const std::string& token,
                     bool remembered);

// Builds the envelope when no JSON text is given, posts it to the address, prints the reply.
void send_rpc(const std::string& address, const std::optional<std::string>& json,
              const std::optional<std::string>& method, const std::optional<std::string>& args,
              const std::optional<std::string>& kwargs, const std::string& token = "");

// Starts the service in a child process whose standard output goes to ~/quolvar.log.
void run_daemon(const std::string& port, bool mock, bool demoMode, const web::NetworkAccess& access = {});

}  // namespace qv::app
