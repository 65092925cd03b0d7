#pragma once
// What the command line asked for.
#include <optional>
#include <string>
#include <vector>

namespace qv::app {

struct Options {
  bool verbose = false;
  bool debug = false;
  bool mock = false;
  bool demoMode = false;
  std::string port;  // taken as given, as text
  std::optional<std::string> output;
  std::optional<std::string> config;
  std::optional<std::string> dataFolder;    // where recordings go; the settings file's otherwise
  std::optional<std::string> minFreeSpace;  // the free space recordings leave; likewise
  std::string log = "WARNING";
  std::vector<std::string> allowHosts;  // repeatable
  std::optional<std::string> token, listen;

  std::string command;  // "", "server" or "rpc"
  bool kill = false;
  bool daemon = false;
  std::optional<std::string> method, args, kwargs, data, url;
};

// Parses argv. Returns the exit status when the program should end now (help: 0, usage
// error: 2, after printing), or nullopt to go on.
std::optional<int> parseCommandLine(int argc, char** argv, int defaultPort, Options& out);

}  // namespace qv::app
