// The listening side of the Beast glue: acceptor, connections, time-outs and limits.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <csignal>
#include <ctime>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/errors.hpp"
#include "webapp/http/beast_request.hpp"
#include "webapp/http/body_budget.hpp"
#include "webapp/http/free_memory.hpp"
#include "webapp/http/http_server.hpp"
#include "webapp/http/live_session.hpp"
#include "webapp/http/request_head.hpp"
#include "webapp/http/static_files.hpp"

namespace qv::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using boost::system::error_code;

namespace {

class Session;

struct ServerCore {
  ServerCore(const Router& r, ServerLimits l, AccessRules a)
      : router(r), limits(l), cap(l.maxConnections), budget(l.maxPendingBodyBytes), access(std::move(a)) {}
  ~ServerCore() { tearingDown = true; }  // sessions dropped with the loop no longer reach its timers

  const Router& router;
  ServerLimits limits;
  std::size_t cap;  // the connection cap, the open-file limit considered
  BodyBudget budget;
  Access access;
  // The largest body any route takes, and the largest every route takes (routes are complete
  // once the server listens).
  std::size_t bodyCeiling = 0;
  std::size_t bodyFloor = 0;
  // Declared before the loop: sessions still queued in it unregister themselves when it goes.
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
  // Sessions waiting for the first byte of a request, and those whose head is under way, each the
  // longest waiting first: at the cap the first idle one, or a head under way for longer than
  // headGrace if it came first, makes room for a new client.
  std::list<Session*> idle, heads;
  LiveSessions live;  // connections upgraded to the live channel
  net::io_context ioc{1};
  // Threads for work a handler hands on; after the loop, so they stop before it goes.
  net::thread_pool workers{limits.workerThreads};
  tcp::acceptor acceptor{ioc};
  net::steady_timer acceptRetry{ioc};
  net::steady_timer memoryReturn{ioc};
  std::size_t workInFlight = 0;  // jobs handed to the workers, not yet back on the loop
  bool returnMemoryAfterWork = false;
  std::size_t freeAfterReturn = 0;  // what the allocator held free once memory was last returned
  bool tearingDown = false;
  net::signal_set signals{ioc};
  std::atomic<bool> stopping{false};
  bool interrupted = false;
  int port = 0;

  void accept();
  void shutdown();
  // Runs work on a worker, then its continuation on the loop, which keeps running meanwhile.
  void offload(std::function<void()> work, std::function<void()> then);
  void measureBodyLimits();
  // Notes a request's body or answer of this many bytes, handled in that time: after a large or
  // slow one (a small document can unfold into much memory), free memory goes back to the
  // system once such requests have stopped for a moment.
  void tookMemory(std::size_t bytes, std::chrono::steady_clock::duration handled = {});
  void returnMemory() {
    returnFreeMemory();
    freeAfterReturn = heldFreeBytes();
  }
  std::size_t bodyLimitOf(std::string_view target) const;
  // Closes the session that has waited longest for a request, or whose head is late; false
  // when there is none.
  bool evictIdle();
};

// The current date for the Date header, formatted once per second.
const std::string& dateNow() {
  thread_local std::time_t last = 0;
  thread_local std::string text;
  std::time_t now = std::time(nullptr);
  if (now != last) {
    last = now;
    text = httpDate(now);
  }
  return text;
}

std::string byteSize(std::size_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MB";
  if (bytes >= (1u << 10) && bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + " KB";
  return std::to_string(bytes) + " bytes";
}

Response bodyTooLarge(std::string_view target, std::size_t limit) {
  const std::string_view path = target.substr(0, target.find('?'));
  return plainText(413, "Request body too large: " + std::string(path.substr(0, 200)) + " takes at most " +
                            byteSize(limit) + "\n");
}

Response tooManyBodies() {
  Response r = plainText(503, "The server is receiving too many request bodies at once; try again shortly\n");
  r.setHeader("Retry-After", "1");
  return r;
}

std::string remoteAddress(const beast::tcp_stream& stream) {
  error_code ec;
  const auto endpoint = stream.socket().remote_endpoint(ec);
  if (ec) return "";
  auto address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
  return address.to_string();
}

bool isParseError(const error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category();
}

}  // namespace

int refusalStatus(const error_code& ec) {
  if (ec == bhttp::error::body_limit) return 413;
  if (ec == bhttp::error::header_limit) return 431;
  if (ec == bhttp::error::bad_transfer_encoding) return 501;
  if (isParseError(ec) && ec != bhttp::error::end_of_stream) return 400;
  return 0;
}

int readRequestHead(std::string_view head, RequestParser& parser) {
  if (hasFoldedLine(head)) return 400;
  error_code ec;
  parser.put(net::buffer(head.data(), head.size()), ec);
  if (!ec && !parser.is_header_done()) ec = bhttp::error::partial_message;
  if (ec) return refusalStatus(ec) ? refusalStatus(ec) : 400;
  // A body of unknown length must never be read as the next request.
  const auto& message = parser.get();
  const auto codings = message.count(bhttp::field::transfer_encoding);
  if (codings > 1 || (codings == 1 && !transferCodingSupported(message[bhttp::field::transfer_encoding])))
    return 501;
  return 0;
}

Request toRequest(BeastRequest&& message) {
  Request request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  auto question = request.target.find('?');
  request.path = request.target.substr(0, question);
  if (question != std::string::npos) request.query = request.target.substr(question + 1);
  request.headers = lowerCaseHeaders(message);
  request.body = std::move(message.body());
  return request;
}

namespace {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(ServerCore& core, tcp::socket socket) : core_(core), stream_(std::move(socket)) {}
  ~Session() {
    leaveIdle();
    core_.sessions.erase(this);
    core_.tookMemory(bodyHold_.bytes());  // a body abandoned while it arrived
  }

  void start() {
    core_.sessions.emplace(this, weak_from_this());
    awaitRequest();
  }
  // Answering or about to: a stop lets that answer go out.
  bool busy() const { return writing_ || awaiting_; }
  // Since when it has waited for a request (idle) or for the rest of a head.
  std::chrono::steady_clock::time_point waitingSince() const { return waitingSince_; }
  void close() {
    leaveIdle();
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

 private:
  static constexpr std::size_t kReadSize = 4096;
  static constexpr std::size_t kBodyReadSize = 65536;
  static constexpr std::size_t kFilePieceSize = 256u << 10;

  // Waits, idle, for the first byte of a request (or takes a pipelined one already read).
  void awaitRequest() {
    if (core_.stopping) return close();
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(core_.limits.maxHeaderBytes));
    parser_->body_limit(core_.bodyCeiling);  // the route's own limit is set once its head is read
    searched_ = 0;
    if (buffer_.size() > 0) return startHead();
    enter(core_.idle);
    stream_.expires_after(core_.limits.idleTimeout);
    stream_.async_read_some(buffer_.prepare(kReadSize),
                            [self = shared_from_this()](error_code ec, std::size_t n) {
                              self->leaveIdle();
                              if (ec) return self->close();
                              self->buffer_.commit(n);
                              self->startHead();
                            });
  }

  void enter(std::list<Session*>& list) {
    leaveIdle();
    waitingIn_ = &list;
    waitingAt_ = list.insert(list.end(), this);
    waitingSince_ = std::chrono::steady_clock::now();
  }

  // Out of the idle or heads list, whichever holds it.
  void leaveIdle() {
    if (!waitingIn_) return;
    waitingIn_->erase(waitingAt_);
    waitingIn_ = nullptr;
  }

  // From its first byte a request's head has a short time to arrive whole: a client that sends
  // it a byte at a time holds a connection for seconds, not minutes.
  void startHead() {
    stream_.expires_after(core_.limits.headTimeout);
    enter(core_.heads);
    readHead();
  }

  // Reads until the head is complete, checks it as it came, then lets the parser read it.
  void readHead() {
    const std::string_view bytes(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    const std::size_t from = searched_;
    const std::size_t length = headLength(bytes, searched_);
    // A line ended by a bare LF is refused at once; waiting for a CRLF blank line would only
    // end in the head's time-out.
    if (hasBareLineFeed(bytes.substr(0, length ? length : bytes.size()), from)) return refuseUnread(400);
    if (length > core_.limits.maxHeaderBytes || (length == 0 && bytes.size() > core_.limits.maxHeaderBytes))
      return refuseUnread(431);
    if (length == 0) {
      stream_.async_read_some(buffer_.prepare(kReadSize),
                              [self = shared_from_this()](error_code ec, std::size_t n) {
                                if (ec) return self->close();
                                self->buffer_.commit(n);
                                self->readHead();
                              });
      return;
    }
    leaveIdle();  // the head is whole
    if (const int refusal = readRequestHead(bytes.substr(0, length), *parser_)) return refuseUnread(refusal);
    buffer_.consume(length);
    onHeader();
  }

  void onHeader() {
    if (core_.stopping) return close();
    const auto& message = parser_->get();
    version_ = message.version();
    auto decision = core_.access.decide(
        {message.method_string(), message.target(),
         message.count(bhttp::field::host) == 1 ? headerOf(bhttp::field::host) : std::nullopt,
         headerOf(bhttp::field::origin), headerOf(bhttp::field::authorization),
         headerOf(bhttp::field::cookie)});
    if (decision.refusal) return refuseUnread(std::move(*decision.refusal));
    grantedCookie_ = std::move(decision.cookie);
    if (parser_->is_done() && core_.live.wanted(message)) {
      leaveIdle();
      return core_.live.start(std::move(stream_), parser_->release());
    }
    if (parser_->is_done()) return serve();
    if (auto refusal = admitBody()) return refuseUnread(std::move(*refusal));
    if (beast::iequals(message[bhttp::field::expect], "100-continue")) return sendContinue();
    readBody();
  }

  // Sets the route's body limit and takes the body's first share of the budget: nullopt when
  // the body may come, else the answer that refuses it.
  std::optional<Response> admitBody() {
    const auto declared = parser_->content_length();
    if (!declared || *declared > core_.bodyFloor) {
      const std::size_t limit = core_.bodyLimitOf(parser_->get().target());
      if (declared && *declared > limit) return bodyTooLarge(parser_->get().target(), limit);
      parser_->body_limit(limit);
      // A chunked body would otherwise grow by copying itself into ever larger buffers, each
      // copy holding the loop for milliseconds. Reserved pages stay untouched until written.
      if (!declared) parser_->get().body().reserve(limit);
      buffer_.reserve(kBodyReadSize);  // and arrives in fewer, larger reads
    }
    // Charged as it arrives: a head that declares much and sends nothing holds nothing.
    bodyDeadline_ =
        core_.limits.bodyTimeout +
        std::chrono::milliseconds((declared ? *declared : core_.bodyLimitOf(parser_->get().target())) * 1000 /
                                  std::max<std::size_t>(core_.limits.slowestBodyRate, 1));
    return std::nullopt;
  }

  std::optional<std::string_view> headerOf(bhttp::field name) const {
    const auto& message = parser_->get();
    auto it = message.find(name);
    if (it == message.end()) return std::nullopt;
    return it->value();
  }

  void sendContinue() {
    continue_ = {bhttp::status::continue_, version_};
    bhttp::async_write(stream_, continue_, [self = shared_from_this()](error_code ec, std::size_t) {
      if (ec) return self->close();
      self->readBody();
    });
  }

  void readBody() {
    bodyEnd_ = std::chrono::steady_clock::now() + bodyDeadline_;
    bodyArrived({});  // what came with the head
  }

  // A part at a time: the body's share of the budget grows with what it holds. Read here, not
  // through Beast's read loop, which waits for a chunk line's CRLF however long the line grows.
  void readBodyPart() {
    // A body that stalls goes soon; one that trickles, by the end of its time.
    stream_.expires_at(std::min(std::chrono::steady_clock::now() + core_.limits.bodyTimeout, bodyEnd_));
    stream_.async_read_some(buffer_.prepare(kBodyReadSize),
                            [self = shared_from_this()](error_code ec, std::size_t n) {
                              self->buffer_.commit(n);
                              if (ec == net::error::eof) {  // the client stopped sending: a body cut short
                                ec = {};
                                self->parser_->put_eof(ec);
                              }
                              self->bodyArrived(ec);
                            });
  }

  void bodyArrived(error_code ec) {
    if (!ec) ec = parseBody();
    if (ec) return refuse(ec);
    if (!bodyHold_.growTo(parser_->get().body().size())) return refuseUnread(tooManyBodies());
    if (!parser_->is_done()) return readBodyPart();
    bodyHold_.release();
    if (buffer_.capacity() > kBodyReadSize / 2) buffer_.shrink_to_fit();
    serve();
  }

  // Hands the parser what arrived. What it leaves is an unfinished chunk line or trailer: one
  // with a bare LF never ends (the parser looks for CRLF alone), and none is longer than a head.
  error_code parseBody() {
    error_code ec;
    while (buffer_.size() > 0 && !parser_->is_done()) {
      const std::size_t used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec == bhttp::error::need_more) ec = {};
      if (ec || used == 0) break;
    }
    const std::string_view rest(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    if (!ec && !parser_->is_done() && (hasBareLineFeed(rest) || rest.size() > core_.limits.maxHeaderBytes))
      ec = bhttp::error::bad_chunk;
    return ec;
  }

  // A request that could not be read: answer what the client should know, else just close.
  void refuse(const error_code& ec) {
    if (const int status = refusalStatus(ec)) return refuseUnread(status);
    close();
  }

  // Answers a request whose rest is left unread. Closing with unread input would reset the
  // connection and could destroy the answer before the client reads it, so the input is
  // drained for a moment after the answer went out.
  void refuseUnread(int status) {
    if (status == 413)
      return refuseUnread(bodyTooLarge(parser_->get().target(), core_.bodyLimitOf(parser_->get().target())));
    refuseUnread(statusPage(status));
  }

  void refuseUnread(Response response) {
    core_.tookMemory(bodyHold_.bytes());
    bodyHold_.release();
    parser_.reset();  // what arrived of the body goes now, not after the drain
    lingerAfterWrite_ = true;
    answer(std::move(response), false, false);
  }

  void linger() {
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(std::chrono::seconds(2));
    drain();
  }

  void drain() {
    if (!scratch_) scratch_ = std::make_unique<std::array<char, 16384>>();
    stream_.async_read_some(net::buffer(*scratch_),
                            [self = shared_from_this()](error_code ec, std::size_t n) {
                              self->drained_ += n;
                              if (ec || self->drained_ > self->core_.bodyCeiling || self->core_.stopping)
                                return self->close();
                              self->drain();
                            });
  }

  // Nothing more is read from the connection until the request is answered, so its answers
  // keep the order of its requests even when a handler answers later.
  void serve() {
    auto message = parser_->release();
    requestBytes_ = message.body().size();
    servedAt_ = std::chrono::steady_clock::now();
    const bool keepAlive = message.keep_alive();
    const bool headOnly = message.method() == bhttp::verb::head;
    awaiting_ = true;
    core_.router.handle(
        toRequest(std::move(message)),
        [&core = core_](std::function<void()> work, std::function<void()> then) {
          core.offload(std::move(work), std::move(then));
        },
        [self = shared_from_this(), keepAlive, headOnly](Response response) {
          self->awaiting_ = false;
          self->handledFor_ = std::chrono::steady_clock::now() - self->servedAt_;
          self->answer(std::move(response), keepAlive && !self->core_.stopping, headOnly);
        });
  }

  void answer(Response response, bool keepAlive, bool headOnly) {
    reply_ = {};
    reply_.version(version_);
    reply_.result(static_cast<unsigned>(response.status));
    for (auto& [name, value] : response.headers) reply_.insert(name, value);
    const bool bodyless = response.status == 204 || response.status == 304 || response.status < 200;
    if (!bodyless && response.header("Content-Type") == nullptr)
      reply_.set(bhttp::field::content_type, "text/html; charset=UTF-8");
    reply_.set(bhttp::field::server, "Quolvar");
    // Answers are never read as another type than they say (a 500's text echoes the path).
    reply_.set("X-Content-Type-Options", "nosniff");
    if (grantedCookie_) reply_.set(bhttp::field::set_cookie, *std::exchange(grantedCookie_, std::nullopt));
    reply_.set(bhttp::field::date, dateNow());
    if (headOnly) {
      reply_.content_length(response.file ? response.file->length : response.text().size());
    } else if (response.file) {
      reply_.content_length(response.file->length);
    } else {
      body_ = std::move(response.body);
      sharedBody_ = std::move(response.shared);
      const std::string& text = sharedBody_ ? *sharedBody_ : body_;
      reply_.body() = bhttp::span_body<const char>::value_type(text.data(), text.size());
      reply_.prepare_payload();
    }
    reply_.keep_alive(keepAlive);
    keepAlive_ = keepAlive;
    writing_ = true;
    stream_.expires_after(core_.limits.writeTimeout);
    if (response.file && !headOnly) return answerFile(std::move(response.file));
    bhttp::async_write(stream_, reply_,
                       [self = shared_from_this()](error_code ec, std::size_t) { self->answered(ec); });
  }

  void answered(error_code ec) {
    writing_ = false;
    core_.tookMemory(std::max(requestBytes_, body_.size()), handledFor_);
    body_ = {};
    sharedBody_.reset();
    file_.reset();
    requestBytes_ = 0;
    handledFor_ = {};
    if (!ec && lingerAfterWrite_ && !core_.stopping) return linger();
    if (ec || !keepAlive_ || core_.stopping) return close();
    awaitRequest();
  }

  // The head, then the file a piece at a time: each read on a worker (a slow disk never holds
  // the loop), each piece written before the next is read.
  void answerFile(std::shared_ptr<FileSpan> file) {
    file_ = std::move(file);
    headWriter_.emplace(reply_);
    bhttp::async_write_header(stream_, *headWriter_, [self = shared_from_this()](error_code ec, std::size_t) {
      self->headWriter_.reset();
      if (ec) return self->answered(ec);
      self->sendFilePiece();
    });
  }

  void sendFilePiece() {
    if (file_->length == 0) return answered({});
    if (core_.stopping) return answered(net::error::operation_aborted);
    if (!piece_) piece_ = std::make_unique<std::array<char, kFilePieceSize>>();
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(file_->length, kFilePieceSize));
    auto got = std::make_shared<ssize_t>(0);
    core_.offload([file = file_, piece = piece_.get(), want,
                   got] { *got = ::pread(file->fd, piece->data(), want, static_cast<off_t>(file->offset)); },
                  [self = shared_from_this(), got] {
                    // A file cut shorter than its answer's length: the connection ends unfinished.
                    if (*got <= 0) return self->answered(net::error::connection_aborted);
                    self->stream_.expires_after(self->core_.limits.writeTimeout);
                    net::async_write(self->stream_,
                                     net::buffer(self->piece_->data(), static_cast<std::size_t>(*got)),
                                     [self](error_code ec, std::size_t n) {
                                       if (ec) return self->answered(ec);
                                       self->file_->offset += n;
                                       self->file_->length -= n;
                                       self->sendFilePiece();
                                     });
                  });
  }

  ServerCore& core_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  BodyBudget::Hold bodyHold_{core_.budget, remoteAddress(stream_)};
  std::chrono::milliseconds bodyDeadline_{};  // the time the body being read has to arrive
  std::chrono::steady_clock::time_point bodyEnd_;
  // The answer's head, and its body as a view of one of the two strings below.
  bhttp::response<bhttp::span_body<const char>> reply_;
  std::string body_;
  std::shared_ptr<const std::string> sharedBody_;
  // A file answer: what is left of it, its head's writer, and the piece being sent.
  std::shared_ptr<FileSpan> file_;
  std::optional<bhttp::response_serializer<bhttp::span_body<const char>>> headWriter_;
  std::unique_ptr<std::array<char, kFilePieceSize>> piece_;
  bhttp::response<bhttp::empty_body> continue_;
  std::optional<std::string>
      grantedCookie_;  // set by the answer to a request that carried the token in its query
  std::unique_ptr<std::array<char, 16384>> scratch_;  // only while draining: idle sessions stay small
  std::size_t searched_ = 0;                          // how far the head was searched for its end
  // The list (idle or heads) and place in it while waiting for a request or its head.
  std::list<Session*>* waitingIn_ = nullptr;
  std::list<Session*>::iterator waitingAt_;
  std::chrono::steady_clock::time_point waitingSince_;
  std::size_t drained_ = 0;
  bool lingerAfterWrite_ = false;
  unsigned version_ = 11;
  bool keepAlive_ = false;
  bool writing_ = false;
  bool awaiting_ = false;
  std::size_t requestBytes_ = 0;  // the body of the request being answered
  std::chrono::steady_clock::time_point servedAt_;
  std::chrono::steady_clock::duration handledFor_{};
};

void ServerCore::accept() {
  acceptor.async_accept([this](error_code ec, tcp::socket socket) {
    if (!acceptor.is_open() || ec == net::error::operation_aborted) return;
    if (ec) {  // out of descriptors and the like: try again shortly rather than spin
      acceptRetry.expires_after(std::chrono::milliseconds(50));
      acceptRetry.async_wait([this](error_code waitEc) {
        if (!waitEc) accept();
      });
      return;
    }
    if (sessions.size() + live.size() >= cap && !evictIdle()) {
      socket.close(ec);
    } else {
      socket.set_option(tcp::no_delay(true), ec);
      std::make_shared<Session>(*this, std::move(socket))->start();
    }
    accept();
  });
}

void ServerCore::offload(std::function<void()> work, std::function<void()> then) {
  ++workInFlight;
  net::post(workers, [this, work = std::move(work), then = std::move(then),
                      guard = net::make_work_guard(ioc)]() mutable {
    work();
    net::post(ioc, [this, then = std::move(then)] {
      // Work on a worker may free what a request took (a document, say) after its answer went,
      // and a small request may have taken much (an alias bomb): judged by what is held free.
      if (--workInFlight == 0) {
        if (std::exchange(returnMemoryAfterWork, false)) {
          returnMemory();
        } else if (heldFreeBytes() > freeAfterReturn + limits.largeRequestBytes) {
          tookMemory(limits.largeRequestBytes);
        }
      }
      if (then) then();
    });
  });
}

void ServerCore::tookMemory(std::size_t bytes, std::chrono::steady_clock::duration handled) {
  if ((bytes < limits.largeRequestBytes && handled < limits.slowRequest) || tearingDown) return;
  memoryReturn.expires_after(limits.memoryReturnDelay);  // a later large request puts it off
  memoryReturn.async_wait([this](error_code ec) {
    if (ec) return;
    if (workInFlight > 0) {
      returnMemoryAfterWork = true;
    } else {
      returnMemory();
    }
  });
}

void ServerCore::measureBodyLimits() {
  bodyCeiling = std::max(limits.maxBodyBytes, router.largestBodyLimit().value_or(0));
  bodyFloor = std::min(limits.maxBodyBytes, router.smallestBodyLimit().value_or(limits.maxBodyBytes));
}

std::size_t ServerCore::bodyLimitOf(std::string_view target) const {
  return router.bodyLimit(target.substr(0, target.find('?'))).value_or(limits.maxBodyBytes);
}

bool ServerCore::evictIdle() {
  Session* late =
      heads.empty() || std::chrono::steady_clock::now() - heads.front()->waitingSince() < limits.headGrace
          ? nullptr
          : heads.front();
  Session* oldest = idle.empty() ? late : idle.front();
  if (late && late->waitingSince() < oldest->waitingSince()) oldest = late;
  if (!oldest) return false;
  oldest->close();  // takes it out of its list; it unregisters once its read is cancelled
  return true;
}

void ServerCore::shutdown() {
  error_code ignored;
  acceptor.close(ignored);
  acceptRetry.cancel();
  signals.cancel(ignored);
  live.closeAll();
  auto current = sessions;  // closing may unregister sessions
  for (auto& [raw, weak] : current)
    if (auto session = weak.lock(); session && !session->busy()) session->close();
}

[[noreturn]] void throwOsError(const error_code& ec) {
  throw Error("[Errno " + std::to_string(ec.value()) + "] " + ec.message());
}

}  // namespace

// Timers and posts for rooms outside this one. Posts from other threads check that the loop
// still exists: a writer thread may answer after the server has gone.
class LoopAccess : public EventLoop {
 public:
  explicit LoopAccess(net::io_context& ioc) : ioc_(&ioc) {}
  void after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    if (stopped_) return;
    auto timer = std::make_shared<net::steady_timer>(*ioc_, delay);
    waiting_->insert(timer.get());
    timer->async_wait([timer, waiting = waiting_, fn = std::move(fn)](error_code ec) {
      waiting->erase(timer.get());
      if (!ec) fn();
    });
  }
  // A stopping server ends when its connections have; a timer still waiting (a recording's next
  // read, a minute away) must not keep it running. Called on the loop.
  void stopTimers() {
    stopped_ = true;
    for (net::steady_timer* timer : *waiting_) timer->cancel();
  }
  void post(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    if (ioc_) net::post(*ioc_, std::move(fn));
  }
  void end() {
    std::lock_guard lock(mutex_);
    ioc_ = nullptr;
  }

 private:
  std::mutex mutex_;
  net::io_context* ioc_;
  // Loop only. Cancelling one runs its handler later, on the loop, which takes it out.
  std::shared_ptr<std::unordered_set<net::steady_timer*>> waiting_ =
      std::make_shared<std::unordered_set<net::steady_timer*>>();
  bool stopped_ = false;
};

struct HttpServer::Impl {
  Impl(const Router& router, ServerLimits limits, AccessRules access)
      : core(router, limits, std::move(access)), loop(core.ioc) {}
  ~Impl() { loop.end(); }
  ServerCore core;
  LoopAccess loop;
};

EventLoop& HttpServer::loop() { return impl_->loop; }

void HttpServer::offload(std::function<void()> work, std::function<void()> then) {
  impl_->core.offload(std::move(work), std::move(then));
}

void HttpServer::serveLive(std::string path, LiveEndpoint& endpoint) {
  impl_->core.live.serve(std::move(path), endpoint);
}

HttpServer::HttpServer(const Router& router, ServerLimits limits, AccessRules access)
    : impl_((allocateFromMainArena(), std::make_unique<Impl>(router, limits, std::move(access)))) {}

HttpServer::~HttpServer() = default;

namespace {

// Raises the soft open-file limit to the hard one and answers the limit now in force: every
// connection holds a descriptor, and the default soft limit (1024) is far below what a server
// needs to outlast clients that hold connections open.
std::size_t raiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? SIZE_MAX : static_cast<std::size_t>(limit.rlim_cur);
}

// One dual-stack socket serves IPv6 and IPv4; fall back to IPv4 where IPv6 is missing.
void bindEveryInterface(tcp::acceptor& acceptor, int port, error_code& ec) {
  tcp::endpoint endpoint(tcp::v6(), static_cast<unsigned short>(port));
  acceptor.open(tcp::v6(), ec);
  if (!ec) acceptor.set_option(net::ip::v6_only(false), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (ec && ec != net::error::address_in_use) {
    error_code ignored;
    acceptor.close(ignored);
    endpoint = tcp::endpoint(tcp::v4(), static_cast<unsigned short>(port));
    ec = {};
    acceptor.open(tcp::v4(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
  }
}

}  // namespace

void HttpServer::listen(int port, const std::string& address) {
  // Descriptors beyond the connections: the listener, files served, logs, the instrument library.
  constexpr std::size_t kOtherFiles = 64;
  const std::size_t files = raiseOpenFileLimit();
  impl_->core.cap =
      std::min(impl_->core.limits.maxConnections, files > 2 * kOtherFiles ? files - kOtherFiles : files / 2);
  impl_->core.measureBodyLimits();
  auto& acceptor = impl_->core.acceptor;
  error_code ec;
  if (!address.empty()) {
    const auto ip = net::ip::make_address(address, ec);
    if (ec) throw Error("Not an IP address to listen on: '" + address + "'");
    const tcp::endpoint endpoint(ip, static_cast<unsigned short>(port));
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
  } else {
    bindEveryInterface(acceptor, port, ec);
  }
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) throwOsError(ec);
  impl_->core.port = acceptor.local_endpoint().port();
  impl_->core.access.listeningOn(impl_->core.port);
}

int HttpServer::port() const { return impl_->core.port; }

HttpServer::End HttpServer::run(bool catchInterrupt) {
  auto& core = impl_->core;
  if (catchInterrupt) {
    // A stop by the system (kill, a shutdown, a service manager) or a closed terminal ends the
    // server as Ctrl-C does: instruments freed, recordings closed, the token file removed.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) core.signals.add(signal);
    core.signals.async_wait([&core](error_code ec, int) {
      if (ec) return;
      core.interrupted = true;
      core.ioc.stop();
    });
  }
  core.accept();
  core.ioc.run();
  return core.interrupted ? End::Interrupted : End::Stopped;
}

void HttpServer::stop() {
  auto& core = impl_->core;
  core.stopping = true;
  net::post(core.ioc, [&core, &loop = impl_->loop] {
    core.shutdown();
    loop.stopTimers();
  });
}

}  // namespace qv::http
