#pragma once
// The live channel's endpoint: greets each connection, sends every change notice to all, brings
// a returning client up to date from the change log's ring (or asks it to resync), and serves
// data subscriptions: each subscribed measurement is read once per tick of its fastest
// subscriber, encoded once per format, and the same bytes go to every subscriber that is due.
// Everything runs on the loop, which alone touches the registry.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/event_loop.hpp"
#include "core/value.hpp"
#include "webapp/http/live_channel.hpp"
#include "webapp/live_messages.hpp"
#include "webapp/rate_history.hpp"

namespace qv::db {
class QVDB;
struct Notice;
}  // namespace qv::db

namespace qv::web {

class LiveHub : public http::LiveEndpoint {
 public:
  static constexpr double kFastestRate = 50;  // frames per second
  static constexpr double kDefaultRate = 10;

  using Clock = std::chrono::steady_clock;
  struct Options {
    std::chrono::milliseconds runWatch{100};
    std::chrono::milliseconds rateReading{1000};
    std::function<Clock::time_point()> now = [] { return Clock::now(); };  // the loop's time
    // Runs work on a worker, then `then` on the loop; none: large frames are encoded on the loop.
    std::function<void(std::function<void()> work, std::function<void()> then)> offload;
  };
  // Frames whose text is estimated at this many bytes or more are encoded by `offload`.
  static constexpr std::size_t kEncodeOnLoopBytes = std::size_t{1} << 20;
  LiveHub(db::QVDB& db, EventLoop& loop, Options options);
  LiveHub(db::QVDB& db, EventLoop& loop) : LiveHub(db, loop, Options{}) {}
  ~LiveHub() override;
  LiveHub(const LiveHub&) = delete;
  LiveHub& operator=(const LiveHub&) = delete;

  // Starts the readings that go on whether anyone watches: runs and recordings that end by
  // themselves, count rates.
  void start();

  void opened(const std::shared_ptr<http::LiveConnection>& connection) override;
  void received(http::LiveConnection& connection, std::string_view message) override;
  void closed(http::LiveConnection& connection) override;

  // Reads of measurement data made for subscribers so far.
  std::uint64_t dataReads() const { return dataReads_; }

 private:
  struct Subscriber {
    http::LiveConnection* connection;
    std::chrono::milliseconds interval;
    LiveFormat format;
    Clock::time_point due;
  };
  struct Feed {
    std::vector<Subscriber> subscribers;
    std::chrono::milliseconds period{0};  // the fastest subscriber's interval
    std::uint64_t epoch = 0;              // a timer of another epoch is stale
    bool encoding = false;                // frames on a worker: no read until they are out
  };
  struct Batch;  // one read and its frames, for the subscribers that were due

  void noticed(const db::Notice& notice);
  void broadcast(const std::shared_ptr<const std::string>& text);
  void send(http::LiveConnection& connection, std::string text);
  void resume(http::LiveConnection& connection, const Value& message);
  void subscribe(http::LiveConnection& connection, const Value& message);
  // Takes the connection's subscription to the measurement away; false when it had none.
  bool unsubscribe(http::LiveConnection& connection, const std::string& measurement);
  void endFeed(const std::string& measurement, const std::string& reason);
  static std::chrono::milliseconds fastest(const Feed& feed);
  void arm(const std::string& measurement, Feed& feed);
  void tick(const std::string& measurement, std::uint64_t epoch);
  void deliver(const std::string& measurement, const Batch& batch);
  void every(std::chrono::milliseconds period, std::function<void()> fn);

  db::QVDB& db_;
  EventLoop& loop_;
  Options options_;
  std::unordered_map<http::LiveConnection*, std::shared_ptr<http::LiveConnection>> connections_;
  std::map<std::string, Feed> feeds_;
  RateHistory history_;
  std::uint64_t dataReads_ = 0;
  std::uint64_t epochs_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // timers outliving the hub do nothing
};

}  // namespace qv::web
