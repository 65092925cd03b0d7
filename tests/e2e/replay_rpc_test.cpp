// The simulated replay instrument through the real server: samples played as fast as possible
// reach the measurements' read-outs (the normalised correlation included), and a real-time replay
// runs beside the server's loop, which keeps answering while it plays.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/json_wire.hpp"
#include "tests/e2e/app_process.hpp"

namespace qv::e2e {
namespace {

const std::string kSamples = std::string(QV_BUILD_DIR) + "/samples/";

class ReplayRpc : public ::testing::Test {
 protected:
  Value rpc(const std::string& target, const std::string& method, const Value& args = Value::array()) {
    const auto reply = app.rpc(
        target, toWire(Value{{"method", method}, {"params", {{"args", args}, {"kwargs", Value::object()}}}}));
    EXPECT_EQ(reply.status, 200) << method << " on " << target << "\n" << reply.body;
    return reply.status == 200 ? parseJson(reply.body) : Value();
  }

  AppTree tree;
  AppProcess app{tree};
};

TEST_F(ReplayRpc, SamplesPlayedAsFastAsPossibleShowTheirPhysics) {
  rpc("/rpc/", "createQuolvarVirtual", {"replay1"});
  const std::string correlation =
      rpc("/rpc/", "createMeasurement", {"replay1", "Correlation", {1, 2, 2000, 101}})[0];
  const std::string histogram =
      rpc("/rpc/", "createMeasurement", {"replay1", "Histogram", {1, 3, 100, 125}})[0];
  rpc("/rpc/replay1", "setReplaySpeed", {-1});
  rpc("/rpc/replay1", "replay", {kSamples + "antibunching.h5"});
  rpc("/rpc/replay1", "replay", {kSamples + "fluorescence-decay.h5"});
  ASSERT_EQ(rpc("/rpc/replay1", "waitForCompletion", {0, 60000}), true);

  rpc("/rpc/replay1/" + correlation, "setIfDataNormalized", {true});
  const Value g2 = rpc("/rpc/replay1/" + correlation, "getData");  // (normalised, error bars)
  ASSERT_EQ(g2.size(), 2u);
  ASSERT_EQ(g2[0].size(), 101u);
  EXPECT_LT(g2[0][50].get<double>(), 0.3);
  EXPECT_GT(g2[0][0].get<double>(), 0.7);
  EXPECT_GT(g2[1][50].get<double>(), 0);  // an error bar from the raw counts
  const Value decay = rpc("/rpc/replay1/" + histogram, "getData");
  EXPECT_GT(decay[5].get<double>(), 5 * decay[60].get<double>());
}

TEST_F(ReplayRpc, ARealTimeReplayPlaysBesideTheLoop) {
  rpc("/rpc/", "createQuolvarVirtual", {"replay1"});
  const std::int64_t id = rpc("/rpc/replay1", "replay", {kSamples + "antibunching.h5"});  // 5 s at speed 1
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::int64_t first = rpc("/rpc/replay1", "getReplayTime");
  std::int64_t later = first;
  while (later == first && std::chrono::steady_clock::now() < deadline) {
    EXPECT_EQ(app.call("PUT", "/").body, "I am alive");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    later = rpc("/rpc/replay1", "getReplayTime");
  }
  EXPECT_GT(later, first);
  EXPECT_EQ(rpc("/rpc/replay1", "waitForCompletion", {id, 0}), false);  // still playing
  rpc("/rpc/replay1", "stop");
  EXPECT_EQ(rpc("/rpc/replay1", "waitForCompletion", {id, 0}), true);
}

}  // namespace
}  // namespace qv::e2e
