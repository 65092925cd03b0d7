// The by-name tables of the library interface: named arguments reach the typed overrides,
// and the virtual instrument's table extends the instrument's.
#include <gtest/gtest.h>

#include "core/json_wire.hpp"
#include "fake_instrument.hpp"

namespace qv::lib::testing {
namespace {

TEST(LibraryTables, NamedArgumentsReachTheOverride) {
  FakeInstrument instrument("0001c0");
  callByName(instrument, "setTriggerLevel", {}, Value{{"voltage", 0.75}, {"channel", 2}});
  callByName(instrument, "setTriggerLevel", {3, 1.5});
  EXPECT_EQ(instrument.triggerLevels, (std::map<int, double>{{2, 0.75}, {3, 1.5}}));
  EXPECT_EQ(callByName(instrument, "getTriggerLevel", {2}), 0.75);
  // whole numbers of a range travel as integers: the reply reads [0, 2.5]
  EXPECT_EQ(toWire(callByName(instrument, "getDACRange")), "[0, 2.5]");
  EXPECT_THROW(callByName(instrument, "getTriggerLevel"), TypeError);
  EXPECT_THROW(callByName(instrument, "setReplaySpeed", {2.0}), FunctionNotFound);
}

TEST(LibraryTables, VirtualInstrumentAddsReplayToTheInstrumentOperations) {
  FakeVirtualInstrument instrument("virtual");
  callByName(instrument, "setReplaySpeed", {}, Value{{"speed", 2.5}});
  EXPECT_EQ(callByName(instrument, "getReplaySpeed"), 2.5);
  callByName(instrument, "setTriggerLevel", {1, 0.5});
  EXPECT_EQ(callByName(instrument, "getTriggerLevel", {1}), 0.5);
  EXPECT_EQ(instrument.className(), "QuolvarVirtual");
}

TEST(LibraryTables, SoftwareClockStateTravelsAsAMapping) {
  SoftwareClockState state{true, false, 1.5, -0.25, 3};
  EXPECT_EQ(state.toJson(), Value::parse(R"({"enabled": true, "is_locked": false, "period_error": 1.5,
                                              "phase_error_estimation": -0.25, "error_counter": 3})"));
  FakeInstrument instrument("0001c0");
  EXPECT_EQ(callByName(instrument, "getSoftwareClockState")["error_counter"], 0);
}

}  // namespace
}  // namespace qv::lib::testing
