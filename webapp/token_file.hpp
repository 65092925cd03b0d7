#pragma once
// A server with an access token leaves it where this user's own clients find it, as notebook
// servers do: `server -k` and `rpc` on the same port then need no --token, also for a token
// made by --token auto that only the server's output shows. The file is the user's own (0600 in
// a 0700 folder), lasts as long as the server and names the server's process: a file left by a
// server that is gone is not read, whatever listens on its port now.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace qv::web {

// "~/.quolvar-runtime/server-<port>.token".
std::filesystem::path tokenFilePath(int port);

// The token a server of this user on the port left; empty when there is none to read, or when
// the process that wrote it no longer runs.
std::string tokenOfServer(int port);

// When a process started (clock ticks after boot), nullopt when there is no such process: with
// its id it names one process, ids being used again.
std::optional<std::uint64_t> processStartTime(long pid);

// Writes the file when made with a token and removes it when dropped, unless another server
// has written its own meanwhile. A file that cannot be written is logged and the server runs on:
// clients can still be given the token.
class TokenFile {
 public:
  TokenFile(int port, std::string token);
  ~TokenFile();
  TokenFile(const TokenFile&) = delete;
  TokenFile& operator=(const TokenFile&) = delete;

 private:
  std::filesystem::path path_;
  std::string text_;
};

}  // namespace qv::web
