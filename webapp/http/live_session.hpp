#pragma once
// The WebSocket connections of the live channel, inside the Beast room: the HTTP connection hands
// over its socket and the upgrade request once the request passed the access checks.
#include <boost/beast/core/tcp_stream.hpp>
#include <memory>
#include <string>
#include <unordered_map>

#include "webapp/http/beast_request.hpp"
#include "webapp/http/live_channel.hpp"

namespace qv::http {

class LiveSession;

class LiveSessions {
 public:
  void serve(std::string path, LiveEndpoint& endpoint) {
    path_ = std::move(path);
    endpoint_ = &endpoint;
  }
  // Whether the request asks to open the live channel.
  bool wanted(const BeastRequest& request) const;
  // Answers the upgrade and serves the connection from then on.
  void start(boost::beast::tcp_stream&& stream, BeastRequest&& request);
  void closeAll();
  std::size_t size() const { return sessions_.size(); }

 private:
  friend class LiveSession;
  std::string path_;
  LiveEndpoint* endpoint_ = nullptr;
  std::unordered_map<LiveSession*, std::weak_ptr<LiveSession>> sessions_;
};

}  // namespace qv::http
