#pragma once
// The live channel as other rooms see it: WebSocket connections that the server upgrades on one
// path, after the same access checks as every route, and hands to an endpoint. Everything here
// runs on the loop.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qv::http {

// One data frame, the same bytes for every connection it goes to, with a short head written for
// each connection (it counts the frames that connection skipped).
struct LiveFrame {
  std::string slot;  // a connection holds at most one unsent frame per slot
  bool binary = false;
  std::string head;  // for a connection that skipped none
  std::function<std::string(std::uint64_t skipped)> headAfterSkips;
  std::shared_ptr<const std::string> body;
  std::string tail;
};

// One open connection. Its queues are bounded: a client that reads nothing holds no more.
class LiveConnection {
 public:
  static constexpr std::size_t kTextQueue = 256;
  virtual ~LiveConnection() = default;
  // Queues a text message; false (and nothing queued) when kTextQueue are waiting.
  virtual bool sendText(std::shared_ptr<const std::string> text) = 0;
  // Drops every text message waiting, then queues this one.
  virtual void replaceTexts(std::shared_ptr<const std::string> text) = 0;
  // Queues the frame in place of the unsent one of its slot, which then counts as skipped.
  virtual void sendFrame(std::shared_ptr<const LiveFrame> frame) = 0;
  // Drops the unsent frame of the slot.
  virtual void dropSlot(const std::string& slot) = 0;
  virtual void close() = 0;
};

// What serves the channel: told of each connection once it is open, of each message it sends
// (as text), and of its end.
class LiveEndpoint {
 public:
  virtual ~LiveEndpoint() = default;
  virtual void opened(const std::shared_ptr<LiveConnection>& connection) = 0;
  virtual void received(LiveConnection& connection, std::string_view message) = 0;
  virtual void closed(LiveConnection& connection) = 0;
};

}  // namespace qv::http
