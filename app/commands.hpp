#pragma once
// The two command words: server (start, background start, stop) and rpc.
#include <optional>
#include <string>

#include "app/options.hpp"
#include "webapp/server.hpp"

namespace qv::app {

int runServerCommand(const Options& options, const web::NetworkAccess& access);
// Carries the server's token when there is one.
int runRpcCommand(const Options& options, const std::string& token);

// Builds the envelope when no JSON text is given, posts it to the address, prints the reply.
void send_rpc(const std::string& address, const std::optional<std::string>& json,
              const std::optional<std::string>& method, const std::optional<std::string>& args,
              const std::optional<std::string>& kwargs, const std::string& token = "");

// Starts the service in a child process whose standard output goes to ~/quolvar.log.
void run_daemon(const std::string& port, bool mock, bool demoMode, const web::NetworkAccess& access = {});

}  // namespace qv::app
