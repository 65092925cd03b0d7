#pragma once
// A server in mocking mode with one instrument, and the calls a recording test makes of it.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "core/json_wire.hpp"
#include "tests/e2e/app_process.hpp"
#include "tests/support/hdf5_read.hpp"

namespace qv::e2e {

namespace recording_fixture {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string envelope(const std::string& method, const Value& args, const Value& kwargs) {
  return toWire(Value{{"method", method}, {"params", {{"args", args}, {"kwargs", kwargs}}}});
}

inline std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Recording : public ::testing::Test {
 protected:
  // By default without a floor of free space, so that the tests do not depend on the machine's disk.
  void start(std::vector<std::string> options = {"--mock", "--min-free-space", "0"}) {
    app_ = std::make_unique<AppProcess>(tree_, std::move(options));
    call("/rpc/", "createQuolvar", Value::array({"1002c1"}));
  }
  Value call(const std::string& target, const std::string& method, const Value& args = Value::array(),
             const Value& kwargs = Value::object()) {
    const auto reply = app_->rpc(target, envelope(method, args, kwargs));
    EXPECT_EQ(reply.status, 200) << method << "\n" << reply.body;
    return reply.status == 200 ? parseJson(reply.body) : Value();
  }
  // The failure's text of a call that must fail.
  std::string refusal(const std::string& target, const std::string& method, const Value& kwargs) {
    const auto reply = app_->rpc(target, envelope(method, Value::array(), kwargs));
    EXPECT_EQ(reply.status, 500) << reply.body;
    return reply.body;
  }
  std::string create(const std::string& cls, const Value& args) {
    return call("/rpc/", "createMeasurement", Value::array({"1002c1", cls, args}))[0];
  }
  std::string route(const std::string& id) { return "/rpc/1002c1/" + id; }
  Value status(const std::string& id) { return call(route(id), "getRecordingStatus"); }
  // Polls the status until `done` holds; fails after the deadline.
  template <class Done>
  Value waitFor(const std::string& id, Done done, std::chrono::seconds within = 15s) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    Value s = status(id);
    while (!done(s) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);  // polling interval
      s = status(id);
    }
    EXPECT_TRUE(done(s)) << toWire(s);
    return s;
  }
  Value waitFrames(const std::string& id, std::int64_t n) {
    return waitFor(id, [n](const Value& s) { return s["frames"].get<std::int64_t>() >= n; });
  }
  // The file once every frame the status counts is in it and it is closed.
  testing::Hdf5Recording closedFile(const fs::path& path, const std::string& id) {
    testing::Hdf5Recording back;
    waitFor(id, [&](const Value& s) {
      try {
        back = testing::readHdf5Recording(path);
        return !s["active"].get<bool>() && back.time.size() == s["frames"].get<std::size_t>();
      } catch (const std::exception&) {
        return false;
      }
    });
    return back;
  }
  fs::path data() const { return tree_.dir() / "QuolvarData"; }

  AppTree tree_;
  std::unique_ptr<AppProcess> app_;
};

}  // namespace recording_fixture
}  // namespace qv::e2e
