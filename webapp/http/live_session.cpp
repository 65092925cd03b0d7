// One WebSocket connection of the live channel: a read loop handing messages to the endpoint,
// and one write at a time from two bounded queues (text messages first, then the newest frame of
// each slot).
#include "webapp/http/live_session.hpp"

#include <array>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <utility>
#include <vector>

namespace qv::http {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace net = boost::asio;
using boost::system::error_code;

class LiveSession : public LiveConnection, public std::enable_shared_from_this<LiveSession> {
 public:
  LiveSession(LiveSessions& owner, beast::tcp_stream&& stream, BeastRequest&& request)
      : owner_(owner), ws_(std::move(stream)), request_(std::move(request)) {}

  void start() {
    owner_.sessions_.emplace(this, weak_from_this());
    beast::get_lowest_layer(ws_).expires_never();  // the websocket's own time-outs from here on
    // A peer that answers no ping for a minute is gone; pings go after half of that.
    ws_.set_option(websocket::stream_base::timeout{std::chrono::seconds(30), std::chrono::seconds(60), true});
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(beast::http::field::server, "Quolvar"); }));
    ws_.read_message_max(kLargestMessage);
    // Each message goes out in one gather write: Beast's default cuts it into 4 KB frames, one
    // system call each.
    ws_.auto_fragment(false);
    ws_.async_accept(request_, [self = shared_from_this()](error_code ec) {
      self->request_ = {};
      if (ec) return self->gone();
      self->open_ = true;
      self->owner_.endpoint_->opened(self);
      self->read();
    });
  }

  bool sendText(std::shared_ptr<const std::string> text) override {
    if (texts_.size() >= kTextQueue) return false;
    texts_.push_back(std::move(text));
    pump();
    return true;
  }

  void replaceTexts(std::shared_ptr<const std::string> text) override {
    texts_.clear();
    sendText(std::move(text));
  }

  void sendFrame(std::shared_ptr<const LiveFrame> frame) override {
    for (Slot& slot : slots_) {
      if (slot.name != frame->slot) continue;
      if (slot.frame) ++slot.skipped;
      slot.frame = std::move(frame);
      return pump();
    }
    slots_.push_back(Slot{frame->slot, std::move(frame), 0});
    pump();
  }

  void dropSlot(const std::string& name) override {
    std::erase_if(slots_, [&](const Slot& slot) { return slot.name == name; });
  }

  void close() override {
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).close();
  }

  ~LiveSession() override { owner_.sessions_.erase(this); }

 private:
  static constexpr std::size_t kLargestMessage = 64 << 10;

  struct Slot {
    std::string name;
    std::shared_ptr<const LiveFrame> frame;  // null once sent
    std::uint64_t skipped = 0;
  };

  void read() {
    ws_.async_read(in_, [self = shared_from_this()](error_code ec, std::size_t) {
      if (ec) return self->gone();
      const std::string message = beast::buffers_to_string(self->in_.data());
      self->in_.clear();
      if (self->in_.capacity() > 4096) self->in_.shrink_to_fit();  // idle connections stay small
      self->owner_.endpoint_->received(*self, message);
      self->read();
    });
  }

  // Starts the next write when none is under way.
  void pump() {
    if (writing_ || !open_) return;
    if (!texts_.empty()) {
      text_ = std::move(texts_.front());
      texts_.pop_front();
      ws_.text(true);
      return write(std::array<net::const_buffer, 1>{net::buffer(*text_)});
    }
    // The slot waiting longest goes first: it moves to the end once sent.
    for (auto it = slots_.begin(); it != slots_.end(); ++it) {
      if (!it->frame) continue;
      frame_ = std::move(it->frame);
      const std::uint64_t skipped = std::exchange(it->skipped, 0);
      head_ = skipped > 0 && frame_->headAfterSkips ? frame_->headAfterSkips(skipped) : std::string();
      std::rotate(it, it + 1, slots_.end());
      ws_.binary(frame_->binary);
      const std::string& head = head_.empty() ? frame_->head : head_;
      return write(std::array<net::const_buffer, 3>{net::buffer(head), net::buffer(*frame_->body),
                                                    net::buffer(frame_->tail)});
    }
  }

  template <class Buffers>
  void write(const Buffers& buffers) {
    writing_ = true;
    ws_.async_write(buffers, [self = shared_from_this()](error_code ec, std::size_t) {
      self->writing_ = false;
      self->text_.reset();
      self->frame_.reset();
      self->head_ = {};
      if (ec) return self->close();  // the read loop then ends the session
      self->pump();
    });
  }

  // Once: the endpoint forgets the connection.
  void gone() {
    if (std::exchange(gone_, true)) return;
    texts_.clear();
    slots_.clear();
    if (open_) owner_.endpoint_->closed(*this);
    open_ = false;
  }

  LiveSessions& owner_;
  websocket::stream<beast::tcp_stream> ws_;
  BeastRequest request_;  // until the upgrade is answered
  beast::flat_buffer in_;
  std::deque<std::shared_ptr<const std::string>> texts_;
  std::vector<Slot> slots_;
  // What the write under way sends.
  std::shared_ptr<const std::string> text_;
  std::shared_ptr<const LiveFrame> frame_;
  std::string head_;
  bool open_ = false;
  bool writing_ = false;
  bool gone_ = false;
};

bool LiveSessions::wanted(const BeastRequest& request) const {
  if (!endpoint_ || !websocket::is_upgrade(request)) return false;
  const std::string_view target = request.target();
  return target.substr(0, target.find('?')) == path_;
}

void LiveSessions::start(beast::tcp_stream&& stream, BeastRequest&& request) {
  std::make_shared<LiveSession>(*this, std::move(stream), std::move(request))->start();
}

void LiveSessions::closeAll() {
  auto current = sessions_;  // closing may unregister sessions
  for (auto& [raw, weak] : current)
    if (auto session = weak.lock()) session->close();
}

}  // namespace qv::http
