// The live channel's endpoint on a loop whose time the test moves: many subscribers of one
// measurement cost one read and one encoding per tick, slower subscribers are served at their
// own rate, a client too slow for its notices is asked to resync, and the server keeps a count
// rate's history within its bound.
#include "webapp/live_hub.hpp"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "core/json_wire.hpp"
#include "tests/webapp/db/discovery_fakes.hpp"
#include "webapp/db/change_log.hpp"
#include "webapp/db/qvdb.hpp"
#include "webapp/mock/quolvar_mock.hpp"

namespace qv::web {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Timers fire when the test moves the time past them, in order.
class ManualLoop : public EventLoop {
 public:
  void after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    timers_.emplace(now + delay, std::move(fn));
  }
  void post(std::function<void()> fn) override { timers_.emplace(now, std::move(fn)); }
  void advance(std::chrono::milliseconds by) {
    const Clock::time_point until = now + by;
    while (!timers_.empty() && timers_.begin()->first <= until) {
      auto first = timers_.begin();
      now = first->first;
      auto fn = std::move(first->second);
      timers_.erase(first);
      fn();
    }
    now = until;
  }
  Clock::time_point now{};

 private:
  std::multimap<Clock::time_point, std::function<void()>> timers_;
};

// Keeps what it is sent; takes at most `textRoom` text messages.
class FakeConnection : public http::LiveConnection {
 public:
  bool sendText(std::shared_ptr<const std::string> text) override {
    if (texts.size() >= textRoom) return false;
    texts.push_back(parseJson(*text));
    return true;
  }
  void replaceTexts(std::shared_ptr<const std::string> text) override {
    texts.clear();
    texts.push_back(parseJson(*text));
  }
  void sendFrame(std::shared_ptr<const http::LiveFrame> frame) override {
    frames.push_back(std::move(frame));
  }
  void dropSlot(const std::string&) override {}
  void close() override {}

  std::vector<Value> texts;
  std::vector<std::shared_ptr<const http::LiveFrame>> frames;
  std::size_t textRoom = 1000;
};

class LiveHubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clear();
    db.createQuolvar("1002c1");
    histogram = db.createMeasurement("1002c1", "Histogram", Value::array({1, 2, 10, 1000}))[0];
  }
  void TearDown() override { clear(); }
  void clear() {
    db.getMeasurements().clear();
    db.getQuolvars().clear();
  }
  std::shared_ptr<FakeConnection> connect() {
    auto connection = std::make_shared<FakeConnection>();
    hub.opened(connection);
    return connection;
  }
  void subscribe(FakeConnection& connection, double rate, const char* format) {
    hub.received(
        connection,
        toWire(Value{{"kind", "subscribe"}, {"measurement", histogram}, {"rate", rate}, {"format", format}}));
  }
  std::vector<std::shared_ptr<const http::LiveFrame>> dataFrames(const FakeConnection& connection) {
    std::vector<std::shared_ptr<const http::LiveFrame>> out;
    for (const auto& frame : connection.frames)
      if (frame->slot == dataSlot(histogram)) out.push_back(frame);
    return out;
  }

  db::testing::InstalledLibrary installed{mock::mockLibrary()};
  db::QVDB db{mock::mockLibrary()};
  ManualLoop loop;
  LiveHub hub{db, loop, LiveHub::Options{100ms, 1000ms, [this] { return loop.now; }, nullptr}};
  std::string histogram;
};

TEST_F(LiveHubTest, ManySubscribersCostOneReadAndOneEncodingPerTick) {
  std::vector<std::shared_ptr<FakeConnection>> json, cbor;
  for (int i = 0; i < 30; ++i) subscribe(*json.emplace_back(connect()), 10, "json");
  for (int i = 0; i < 20; ++i) subscribe(*cbor.emplace_back(connect()), 10, "cbor");
  loop.advance(1000ms);
  EXPECT_EQ(hub.dataReads(), 10u) << "one read per tick of 10 a second";
  for (const auto* group : {&json, &cbor}) {
    const auto first = dataFrames(*group->front());
    ASSERT_EQ(first.size(), 10u);
    for (const auto& connection : *group) {
      const auto frames = dataFrames(*connection);
      ASSERT_EQ(frames.size(), first.size());
      for (std::size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(frames[i]->body, first[i]->body) << "the same bytes, encoded once";
    }
  }
  EXPECT_FALSE(dataFrames(*json[0])[0]->binary);
  EXPECT_TRUE(dataFrames(*cbor[0])[0]->binary);
  EXPECT_EQ(parseJson(*dataFrames(*json[0])[0]->body).size(), 1000u);
}

TEST_F(LiveHubTest, LargeFramesAreEncodedOffTheLoopAndTheFeedWaitsForThem) {
  const std::string large = db.createMeasurement("1002c1", "Histogram", Value::array({1, 2, 10, 200000}))[0];
  std::vector<std::function<void()>> pending;  // continuations the "workers" finished
  LiveHub::Options options{100ms, 1000ms, [this] { return loop.now; }, nullptr};
  options.offload = [&](std::function<void()> work, std::function<void()> then) {
    work();
    pending.push_back(std::move(then));
  };
  LiveHub offloading(db, loop, options);
  auto connection = std::make_shared<FakeConnection>();
  offloading.opened(connection);
  offloading.received(*connection,
                      toWire(Value{{"kind", "subscribe"}, {"measurement", large}, {"format", "cbor"}}));
  loop.advance(1000ms);
  EXPECT_EQ(offloading.dataReads(), 1u) << "no read while the last frame is being encoded";
  EXPECT_TRUE(connection->frames.empty());
  ASSERT_EQ(pending.size(), 1u);
  pending[0]();
  ASSERT_EQ(connection->frames.size(), 1u);
  EXPECT_GT(connection->frames[0]->body->size(), std::size_t{1} << 20);
  loop.advance(100ms);
  EXPECT_EQ(offloading.dataReads(), 2u) << "reads again once the frame went";
}

TEST_F(LiveHubTest, TheFastestSubscriberSetsTheTicksAndSlowerOnesKeepTheirRate) {
  struct Case {
    double rate;
    std::size_t frames;  // in one second
  };
  const Case cases[] = {{50, 50}, {10, 10}, {2, 2}, {1000, 50}};
  std::vector<std::shared_ptr<FakeConnection>> connections;
  for (const Case& c : cases) subscribe(*connections.emplace_back(connect()), c.rate, "json");
  loop.advance(1000ms);
  EXPECT_EQ(hub.dataReads(), 50u);
  for (std::size_t i = 0; i < connections.size(); ++i)
    EXPECT_NEAR(static_cast<double>(dataFrames(*connections[i]).size()), static_cast<double>(cases[i].frames),
                1)
        << cases[i].rate << " a second";

  // The fast ones leave: the ticks slow down to the fastest left.
  hub.received(*connections[0], toWire(Value{{"kind", "unsubscribe"}, {"measurement", histogram}}));
  hub.closed(*connections[3]);
  const auto before = hub.dataReads();
  loop.advance(1000ms);
  EXPECT_NEAR(static_cast<double>(hub.dataReads() - before), 10, 1);
}

TEST_F(LiveHubTest, AClientTooSlowForItsNoticesIsAskedToResync) {
  auto slow = connect();
  slow->textRoom = 3;
  auto fast = connect();
  for (int i = 0; i < 5; ++i) db::changeLog().note("instrument", {"1002c1"}, "setName");
  // The greeting and two notices filled its room: the third replaced them with a resync, which
  // the later notices follow.
  ASSERT_EQ(slow->texts.size(), 3u);
  EXPECT_EQ(slow->texts[0]["kind"], "resync");
  EXPECT_EQ(slow->texts[0]["revision"], db::changeLog().revision() - 2);
  EXPECT_EQ(slow->texts[1]["revision"], db::changeLog().revision() - 1);
  EXPECT_EQ(slow->texts[2]["revision"], db::changeLog().revision());
  EXPECT_EQ(fast->texts.size(), 6u) << "the greeting and every notice";
}

TEST_F(LiveHubTest, SubscribersAreToldWhenTheMeasurementGoes) {
  auto connection = connect();
  subscribe(*connection, 10, "cbor");
  loop.advance(100ms);
  db.removeMeasurementById(histogram);
  const auto framesBefore = connection->frames.size();
  loop.advance(1000ms);
  EXPECT_EQ(connection->frames.size(), framesBefore) << "no frame after the end";
  EXPECT_EQ(connection->texts.back(),
            Value({{"kind", "ended"}, {"measurement", histogram}, {"reason", "removed"}}));
}

TEST_F(LiveHubTest, ACountRateKeepsItsLatestReadingsWatchedOrNot) {
  const std::string rates =
      db.createMeasurement("1002c1", "Countrate", Value::array({Value::array({1, 2})}))[0];
  const std::string stopped =
      db.createMeasurement("1002c1", "Countrate", Value::array({Value::array({3})}))[0];
  db.runMeasurementFunction(stopped, "stop", Call{});
  RateHistory history(3);
  for (int second = 1; second <= 5; ++second) history.read(db, second);
  const Value kept = history.message(rates);
  EXPECT_EQ(kept["times"], Value::array({3.0, 4.0, 5.0})) << "the latest, within the bound";
  ASSERT_EQ(kept["data"].size(), 3u);
  EXPECT_EQ(kept["data"][0].size(), 2u);
  EXPECT_TRUE(history.message(stopped)["times"].empty()) << "read only while it runs";
  EXPECT_TRUE(history.message(histogram)["times"].empty()) << "only count rates";

  // The hub reads them on its own, and a subscriber gets them before any frame.
  hub.start();
  loop.advance(3000ms);
  auto connection = connect();
  hub.received(*connection, toWire(Value{{"kind", "subscribe"}, {"measurement", rates}, {"format", "json"}}));
  ASSERT_FALSE(connection->frames.empty());
  EXPECT_EQ(connection->frames[0]->slot, historySlot(rates));
  EXPECT_EQ(parseJson(*connection->frames[0]->body)["times"].size(), 3u);
}

}  // namespace
}  // namespace qv::web
