#pragma once
// A small blocking client of the live channel (tests, benchmarks, tools): it connects to the
// loopback address, and every call has a deadline.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::http {

class LiveClient {
 public:
  struct Message {
    bool binary = false;
    std::string data;
  };
  using Headers = std::vector<std::pair<std::string, std::string>>;

  // Opens ws://127.0.0.1:port<target> with the extra headers; throws ConnectionError (whose
  // text names the status when the upgrade was refused) or TimeoutError.
  LiveClient(int port, std::string target = "/live", Headers headers = {},
             std::chrono::milliseconds timeout = std::chrono::seconds(5));
  ~LiveClient();
  LiveClient(const LiveClient&) = delete;
  LiveClient& operator=(const LiveClient&) = delete;

  void send(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // The next message; TimeoutError when none came in time (the client is then closed).
  Message receive(std::chrono::milliseconds timeout = std::chrono::seconds(5));

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::http
