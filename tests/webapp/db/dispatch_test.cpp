#include <gtest/gtest.h>

#include "registry_fakes.hpp"
#include "webapp/db/channel.hpp"
#include "webapp/mock/quolvar_mock.hpp"

namespace qv::db::testing {
namespace {

class Dispatch : public RegistryTest {};

TEST_F(Dispatch, ModuleCallRunsRegistryOperationsFirstThenTheLibrary) {
  QVDB db{library};
  EXPECT_EQ(db.runModuleFunction("getBackEndVersionList", Call{}), Value::parse(R"(["2", "6", "0"])"));
  EXPECT_EQ(db.runModuleFunction("getVersion", Call{}), "2.6.0-43-g6e22e22");
  // The registry's own scan, not the library's list of serials.
  EXPECT_EQ(db.runModuleFunction("scanQuolvar", Call{{true}}), Value::array());
}

TEST_F(Dispatch, ModuleCallAnswersNullWhenTheLibraryLacksOrFailsTheFunction) {
  QVDB db{library};
  struct Case {
    std::string name;
    Call call;
    std::string exception;
  };
  const Case cases[] = {
      {"noSuchFunction", Call{}, ""},
      {"getQuolvarModel", Call{{"X1"}}, "unknown serial X1"},
      {"getQuolvarModel", Call{}, "getQuolvarModel() missing 1 required argument: 'serial'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    EXPECT_EQ(db.runModuleFunction(c.name, c.call), Value());
    EXPECT_TRUE(log.has("INFO:QVDB:There is no " + c.name + " method in the API")) << log.text();
    EXPECT_TRUE(log.has("INFO:QVDB:Exception " + c.exception)) << log.text();
  }
}

TEST_F(Dispatch, ModuleCallPassesOnFailuresOfRegistryOperations) {
  QVDB db{library};
  EXPECT_THROW(db.runModuleFunction("handleUsageStatistics", Call{{"abc"}}), ValueError);
  EXPECT_THROW(db.runModuleFunction("getQuolvarById", Call{{"0001c0"}}), Error);
}

TEST_F(Dispatch, ModuleCallIsItselfReachableByName) {
  QVDB db{library};
  EXPECT_EQ(callByName(db, "runModuleFunction", {"getVersion"}), "2.6.0-43-g6e22e22");
  EXPECT_EQ(callByName(db, "runModuleFunction", {}, Value{{"methodName", "getBackEndVersion"}}),
            "2.6.0-43-g6e22e22");
  EXPECT_THROW(callByName(db, "runModuleFunction"), TypeError);
}

TEST_F(Dispatch, RegistryAndItsEntriesWorkWithTheLibraryItWasGiven) {
  QVDB plain{library};
  EXPECT_EQ(&plain.importQuolvar(), &library);
  QVDB simulated{mock::mockLibrary()};
  EXPECT_EQ(&simulated.importQuolvar(), &mock::mockLibrary());
  EXPECT_EQ(simulated.runModuleFunction("getVersion", Call{}), mock::mockLibrary().getVersion());
  // The front-end kind, versions and usage statistics stay with the instrument library.
  EXPECT_EQ(library.frontends, (std::vector<int>{lib::FrontendType_WebApp, lib::FrontendType_WebApp}));
  library.version = "3.1.4";
  EXPECT_EQ(simulated.getBackEndVersion(), "3.1.4");
  library.usageStatus = 2;
  EXPECT_EQ(simulated.handleUsageStatistics(), 2);
  // What the registry opens and builds goes through its library, and so do its entries.
  const std::string id = simulated.createQuolvar("0001c0")["id"];
  QuolvarAll& entry = simulated.getQuolvarById(id);
  EXPECT_EQ(&entry.importQuolvar(), &mock::mockLibrary());
  EXPECT_EQ(&entry.getChannelObjects().front()->importQuolvar(), &mock::mockLibrary());
  const Value made = simulated.createMeasurement(id, "Counter", Value::array({Value::array({1})}));
  EXPECT_EQ(&simulated.getMeasurementById(made[0])->importQuolvar(), &mock::mockLibrary());
  EXPECT_TRUE(simulated.deleteQuolvar(id));
  EXPECT_TRUE(library.freed.empty());
}

TEST_F(Dispatch, InstrumentCallRunsTheEntryFirstThenItsLibraryObject) {
  auto& entry = addQuolvar("0001c0");
  entry.instrument().triggerLevels[3] = 0.25;
  QVDB db{library};
  EXPECT_EQ(db.runQuolvarFunction("0001", "getName", Value::array(), Value::object()), "Quolvar 0001c0");
  EXPECT_EQ(db.runQuolvarFunction("0001c0", "getModel", nullptr, nullptr), "Fake");
  db.runQuolvarFunction("0001c0", "setTriggerLevel", Value{1}, Value{{"voltage", 0.5}});
  EXPECT_EQ(entry.instrument().triggerLevels[1], 0.5);
  // The entry's own getTriggerLevel fails an inner lookup: that counts as absent.
  EXPECT_EQ(db.runQuolvarFunction("0001c0", "getTriggerLevel", Value{3}, Value::object()), 0.25);
  EXPECT_THROW(db.runQuolvarFunction("0001c0", "getName", Value("x"), Value::object()), TypeError);
}

TEST_F(Dispatch, InstrumentCallFailsForUnknownNamesAndSerials) {
  addQuolvar("0001c0");
  QVDB db{library};
  {
    LogCapture log;
    EXPECT_THROW(db.runQuolvarFunction("0001c0", "noSuchOperation", Value::array(), Value::object()),
                 FunctionNotFound);
    EXPECT_TRUE(log.has("ERROR:QuolvarEntry:No function noSuchOperation in subobject Quolvar's API"))
        << log.text();
  }
  try {
    db.runQuolvarFunction("9999", "getName", Value::array(), Value::object());
    ADD_FAILURE() << "no failure for an unknown serial";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Quolvar with serial number '9999' could not be found");
  }
}

TEST_F(Dispatch, FunctionNotFoundRaisedInsideTheLibraryOperationIsItsFailure) {
  addQuolvar("0001c0");
  QVDB db{library};
  LogCapture log;
  EXPECT_THROW(db.runQuolvarFunction("0001c0", "getEventDivider", Value{1}, Value::object()),
               FunctionNotFound);
  EXPECT_FALSE(log.has("ERROR:QuolvarEntry:No function getEventDivider in subobject Quolvar's API"))
      << log.text();
}

// An entry whose own "where" operation notes where its argument lives.
class NotingQuolvar : public FakeQuolvar {
 public:
  using FakeQuolvar::FakeQuolvar;
  const Api& api() const override {
    static const Api api = Api(QuolvarAll::classApi()).def("where", &NotingQuolvar::where, {arg("value")});
    return api;
  }
  void where(const Value& value) {
    seen = &value;
    seenValue = value;
  }
  const Value* seen = nullptr;
  Value seenValue;
};

TEST_F(Dispatch, ForwardedCallsPassTheirArgumentsOnWithoutCopies) {
  auto owned = std::make_unique<NotingQuolvar>(library, "AAA1");
  NotingQuolvar& entry = *owned;
  QVDB db{library};
  db.getQuolvars().push_back(std::move(owned));
  // runModuleFunction -> runQuolvarFunction -> the entry's runFunctionByName -> where
  const Call call{{"runQuolvarFunction", "AAA1", "runFunctionByName",
                   Value::array({"where", Value::array({std::string(1 << 20, 'x')})})}};
  EXPECT_EQ(db.runModuleFunction("runModuleFunction", call), nullptr);
  EXPECT_EQ(entry.seen, &call.args[3][1][0]);
  // A leading argument sent by name is taken out of the named ones, which go on without it.
  const Call named{{},
                   Value{{"methodName", "runQuolvarFunction"},
                         {"serial", "AAA1"},
                         {"method", "runFunctionByName"},
                         {"args", Value::array({"where", Value::array({5})})}}};
  EXPECT_EQ(db.runModuleFunction("runModuleFunction", named), nullptr);
  EXPECT_EQ(entry.seenValue, 5);
}

TEST_F(Dispatch, NestingDeeperThanTheLimitIsRefused) {
  QVDB db{library};
  auto nested = [](int levels) {
    std::vector<Value> args(static_cast<std::size_t>(levels), "runModuleFunction");
    args.push_back("getVersion");
    return Call{std::move(args)};
  };
  // Each forwarding level is one call by name, and the library's function one more.
  EXPECT_EQ(db.runModuleFunction("runModuleFunction", nested(Api::kMaxDepth - 2)), "2.6.0-43-g6e22e22");
  EXPECT_THROW(db.runModuleFunction("runModuleFunction", nested(Api::kMaxDepth - 1)), RecursionError);
  EXPECT_THROW(db.runModuleFunction("runModuleFunction", nested(100000)), RecursionError);
}

TEST_F(Dispatch, MeasurementCallForwardsToTheEntryOrAnswersNull) {
  FakeMeasurementObject& object = addMeasurement("m", "0001c0");
  QVDB db{library};
  const std::string id = measurements.entry("m").id();
  EXPECT_EQ(db.runMeasurementFunction(id, "echo", Call{{1}, Value{{"x", 2}}}),
            Value::parse(R"({"args": [1], "kwargs": {"x": 2}})"));
  EXPECT_EQ(db.runMeasurementFunction(id + "9", "echo", Call{}), Value());
  object.running = false;
  EXPECT_EQ(callByName(db, "runMeasurementFunction", {std::stoll(id), "start"}), Value());
  EXPECT_TRUE(object.running);
}

}  // namespace
}  // namespace qv::db::testing
