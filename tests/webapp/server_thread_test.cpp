#include "webapp/server_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "core/errors.hpp"
#include "tests/support/held_port.hpp"
#include "tests/webapp/db/registry_fakes.hpp"
#include "webapp/http/client.hpp"
#include "webapp/server.hpp"

namespace {

using namespace std::chrono_literals;
using qv::web::ServerThread;
using State = ServerThread::State;
using Clock = std::chrono::steady_clock;
using qv::testing::freePort;
using qv::testing::HeldPort;

qv::http::HttpReply rpc(int port, const std::string& envelope) {
  return qv::http::request("POST", "127.0.0.1", port, "/rpc/", envelope, "application/json", 10s);
}

TEST(ServerThread, ServesUntilJoinedThenFreesTheInstrumentsAndEnds) {
  qv::testing::LogCapture log;
  ServerThread thread(freePort(), /*mock=*/true);
  thread.start();
  ASSERT_EQ(thread.waitUntilStarted(10s), State::Listening) << thread.error();
  EXPECT_TRUE(qv::web::isRunning(thread.port()));
  const auto created =
      rpc(thread.port(), R"({"method": "createQuolvar", "params": {"args": ["1001c1"], "kwargs": {}}})");
  ASSERT_EQ(created.status, 200) << created.body;

  EXPECT_TRUE(thread.join());
  EXPECT_EQ(thread.state(), State::Stopped);
  EXPECT_TRUE(log.has("DEBUG:QVDB:Quolvar instance with serial = 1001c1 freed succesfully")) << log.text();
  EXPECT_FALSE(qv::http::tcpConnects("127.0.0.1", thread.port(), 1s)) << "nothing listens any more";
  EXPECT_TRUE(thread.join()) << "a second join has nothing left to do";
}

TEST(ServerThread, ItsStopRequestCarriesTheServersToken) {
  qv::web::NetworkAccess access;
  access.token = "window-token";
  ServerThread thread(freePort(), /*mock=*/true, false, access);
  thread.start();
  ASSERT_EQ(thread.waitUntilStarted(10s), State::Listening) << thread.error();
  EXPECT_EQ(qv::http::request("DELETE", "127.0.0.1", thread.port(), "/", "", "", 10s).status, 401);
  EXPECT_TRUE(thread.join(10s));
  EXPECT_EQ(thread.state(), State::Stopped);
}

TEST(ServerThread, AFailedStartIsKeptAndTheOtherProgramOnThePortIsNotSentAStop) {
  HeldPort other(HeldPort::Listening);
  ServerThread thread(other.port(), true);
  thread.start();
  ASSERT_EQ(thread.waitUntilStarted(10s), State::Failed);
  EXPECT_EQ(thread.error(), "[Errno 98] Address already in use");
  const auto begin = Clock::now();
  EXPECT_TRUE(thread.join());
  EXPECT_LT(Clock::now() - begin, 500ms);
  EXPECT_FALSE(other.wasCalled()) << "a stop request went to a server that is not ours";
}

TEST(ServerThread, JoinWithoutStartAndStartTwice) {
  ServerThread idle(freePort());
  EXPECT_EQ(idle.state(), State::NotStarted);
  EXPECT_TRUE(idle.join());

  ServerThread thread(freePort(), true);
  thread.start();
  EXPECT_THROW(thread.start(), qv::RuntimeError);
  EXPECT_TRUE(thread.join());
}

// A library whose "hold" operation keeps the server's loop busy until released.
class HoldingLibrary : public qv::db::testing::FakeLibrary {
 public:
  static const qv::Api& classApi() {
    static const qv::Api api = qv::Api(qv::lib::Library::classApi()).def("hold", &HoldingLibrary::hold);
    return api;
  }
  const qv::Api& api() const override { return classApi(); }
  bool hold() {
    entered = true;
    released.wait(false);
    return true;
  }
  std::atomic<bool> entered{false}, released{false};
};

TEST(ServerThread, AJoinIsBoundedWhenTheLoopCannotAnswer) {
  HoldingLibrary library;
  qv::lib::setInstrumentLibrary(&library);
  ServerThread thread(freePort());
  thread.start();
  ASSERT_EQ(thread.waitUntilStarted(10s), State::Listening) << thread.error();
  auto held = std::async(std::launch::async, [port = thread.port()] {
    return rpc(port, R"({"method": "hold", "params": {"args": [], "kwargs": {}}})");
  });
  for (auto deadline = Clock::now() + 10s; !library.entered;) {
    ASSERT_LT(Clock::now(), deadline) << "the hold never started";
    std::this_thread::sleep_for(1ms);
  }

  const auto begin = Clock::now();
  EXPECT_FALSE(thread.join(200ms));
  const auto took = Clock::now() - begin;
  EXPECT_GE(took, 2s) << "the stop request waits for its 2 s time-out";
  EXPECT_LT(took, 4s);

  // Released, the loop answers and ends; the thread was detached, so its object goes quietly.
  library.released = true;
  library.released.notify_all();
  EXPECT_EQ(held.get().body, "true");
  for (auto deadline = Clock::now() + 10s; thread.state() != State::Stopped;) {
    if (Clock::now() > deadline) {
      ADD_FAILURE() << "the server did not end";
      break;
    }
    try {
      qv::web::stop(thread.port());
    } catch (const qv::Error&) {  // already closed
    }
    std::this_thread::sleep_for(10ms);
  }
  qv::lib::setInstrumentLibrary(nullptr);
}

}  // namespace
