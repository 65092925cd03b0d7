// Measurements over HTTP, as the front-end drives them: create one of every simulated class on a
// connected instrument, read, start/stop, change settings, remove, free; and bad input answered
// with its error text while the registry stays as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/json_wire.hpp"
#include "tests/e2e/app_process.hpp"
#include "tests/support/cbor_reply.hpp"

namespace qv::e2e {
namespace {

std::string envelope(const std::string& method, const Value& args, const Value& kwargs = Value::object()) {
  return toWire(Value{{"method", method}, {"params", {{"args", args}, {"kwargs", kwargs}}}});
}

Value answer(const AppProcess& app, const std::string& target, const std::string& method,
             const Value& args = Value::array(), const Value& kwargs = Value::object()) {
  const auto reply = app.rpc(target, envelope(method, args, kwargs));
  EXPECT_EQ(reply.status, 200) << method << " on " << target << "\n" << reply.body;
  return reply.status == 200 ? parseJson(reply.body) : Value();
}

Value compact(const std::string& name) {
  return Value::array({{{"pyVarName", "name"}, {"value", name}}, {{"pyVarName", "comments"}, {"value", ""}}});
}

class MeasurementRpc : public ::testing::Test {
 protected:
  void SetUp() override { answer(app, "/rpc/", "createQuolvar", Value::array({"1002c1"})); }
  // The instrument's measurement records as the scan lists them.
  Value listed() { return answer(app, "/rpc/", "scanQuolvar", Value::array({true}))[0]["measurements"]; }

  AppTree tree_;
  AppProcess app{tree_};
};

TEST_F(MeasurementRpc, EverySimulatedClassCreatesReadsAndRemoves) {
  struct Case {
    const char* className;
    Value args;
    std::size_t dataSize;  // of getData's list
  };
  const Case cases[] = {
      {"Countrate", Value::parse("[[1, 2, 3]]"), 3},
      {"Counter", Value::parse("[[1, 2], 1000000, 50]"), 2},
      {"CountBetweenMarkers", Value::parse("[1, 2, -134217728, 20]"), 20},
      {"TimeDifferences", Value::parse("[1]"), 1000},
      {"Histogram", Value::parse("[1, -134217728, 10, 64]"), 64},
      {"Correlation", Value::parse("[1, 2, 10, 32]"), 32},
      {"Flim", Value::parse("[1, 2, 3]"), 1000},
      {"StartStop", Value::parse("[1]"), 1000},
      {"Scope", Value::parse("[[1, 2], 1, 1000000, 1, 50]"), 2},
  };
  std::vector<std::string> ids;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.className);
    const Value created =
        answer(app, "/rpc/", "createMeasurement", Value::array({"1002c1", c.className, c.args}),
               Value{{"extra_settings", compact(std::string("my ") + c.className)}});
    ASSERT_TRUE(created.is_array());
    const std::string id = created[0];
    ids.push_back(id);
    EXPECT_EQ(created[1]["running"], true);
    EXPECT_EQ(created[1]["name"].get<std::string>().front(), ' ') << "the default name";
    const std::string route = "/rpc/1002c1/" + id;
    EXPECT_EQ(answer(app, route, "getData").size(), c.dataSize);
    EXPECT_EQ(answer(app, "/rpc/x/" + id, "isRunning"), true) << "the id alone chooses the measurement";
    answer(app, route, "stop");
    EXPECT_EQ(answer(app, route, "isRunning"), false);
    answer(app, route, "startFor", Value::array({1000000000000LL}), Value{{"clear", true}});
    answer(app, route, "start");
    EXPECT_EQ(answer(app, route, "getEntrySettings").back(),
              Value({{"pyVarName", "comments"}, {"value", ""}}));
    EXPECT_TRUE(answer(app, route, "getCaptureDuration").is_number_integer());
  }
  EXPECT_EQ(listed().size(), ids.size());

  // The instrument's dictionary holds each measurement's element with its class as read settings.
  const Value settings = answer(app, "/rpc/1002c1", "getSettings");
  ASSERT_EQ(settings["measurements"].size(), ids.size());
  EXPECT_EQ(settings["measurements"][4]["read_settings"], Value({{"name", "Histogram"}}));
  EXPECT_EQ(settings["measurements"][4]["extra_settings"][1],
            Value({{"pyVarName", "name"}, {"value", "my Histogram"}}));

  // Scope traces are step pairs; a normalised correlation carries error bars.
  const Value traces = answer(app, "/rpc/1002c1/" + ids[8], "getData");
  for (const auto& trace : traces) EXPECT_EQ(trace[0].size(), trace[1].size());
  const std::string correlation = "/rpc/1002c1/" + ids[5];
  answer(app, correlation, "setIfDataNormalized", Value::array({true}));
  const Value bars = answer(app, correlation, "getData");
  ASSERT_EQ(bars.size(), 2u);
  EXPECT_EQ(bars[1].size(), 32u);

  EXPECT_EQ(answer(app, "/rpc/", "removeMeasurementById", Value::array({ids[0]})), Value());
  EXPECT_EQ(answer(app, "/rpc/1002c1/" + ids[0], "getData"), Value()) << "a removed id answers null";
  EXPECT_EQ(listed().size(), ids.size() - 1);
  answer(app, "/rpc/1002c1", "freeQuolvar");
  EXPECT_EQ(answer(app, "/rpc/1002c1/" + ids[1], "getData"), Value()) << "freeing removes the measurements";
}

TEST_F(MeasurementRpc, SetSettingsRenamesAndRecreatesOnlyOnRealChanges) {
  const Value init = Value::parse(R"([{"value": [1], "args": true, "displayName": "Channels"},
                                      {"value": 1000000, "args": true}, {"value": 5, "args": true}])");
  const Value created =
      answer(app, "/rpc/", "createMeasurement",
             Value::array({"1002c1", "Counter", Value::array({Value::array({1}), 1000000, 5})}),
             Value{{"init_settings", init}, {"extra_settings", compact("rates")}});
  const std::string route = "/rpc/1002c1/" + created[0].get<std::string>();
  const Value objectId = answer(app, route, "getIdFromMeasurementObject");
  Value extra = answer(app, route, "getEntrySettings");
  extra[2]["value"] = "renamed";
  Value reordered = Value::array({init[2], init[0], init[1]});
  answer(app, route, "setSettings",
         Value::array({Value{
             {"init_settings", reordered}, {"extra_settings", extra}, {"json_settings", {{"v", 1}}}}}));
  EXPECT_EQ(answer(app, route, "getName"), "renamed");
  EXPECT_EQ(answer(app, route, "getIdFromMeasurementObject"), objectId) << "order alone is no change";

  Value changed = init;
  changed[2]["value"] = 7;
  answer(app, route, "setSettings",
         Value::array(
             {Value{{"init_settings", changed}, {"extra_settings", extra}, {"json_settings", {{"v", 2}}}}}));
  EXPECT_NE(answer(app, route, "getIdFromMeasurementObject"), objectId);
  EXPECT_EQ(answer(app, route, "getData")[0].size(), 7u) << "re-created with the new n_values";
  EXPECT_EQ(answer(app, route, "getJsonSettings"), Value({{"v", 2}}));
}

TEST_F(MeasurementRpc, LongInitSettingsCompareInLittleMoreThanLinearTime) {
  // Reordered records are no change; pairing them off one by one would hold the server for minutes.
  Value init = Value::array({{{"value", 1}, {"args", true}}});  // the argument the saved set-up makes it from
  for (int i = 1; i < 100000; ++i) init.push_back({{"value", i}, {"unit", "ps"}});
  const Value created =
      answer(app, "/rpc/", "createMeasurement", Value::array({"1002c1", "Histogram", Value::array({1})}),
             Value{{"init_settings", init}, {"extra_settings", compact("long")}});
  const std::string route = "/rpc/1002c1/" + created[0].get<std::string>();
  const Value objectId = answer(app, route, "getIdFromMeasurementObject");
  Value reversed = Value::array();
  for (auto it = init.rbegin(); it != init.rend(); ++it) reversed.push_back(*it);
  Value extra = answer(app, route, "getEntrySettings");
  answer(
      app, route, "setSettings",
      Value::array({Value{{"init_settings", reversed}, {"extra_settings", extra}, {"json_settings", {}}}}));
  EXPECT_EQ(answer(app, route, "getIdFromMeasurementObject"), objectId);
}

TEST_F(MeasurementRpc, AMeasurementWhoseOneReadWouldHoldTheServerIsRefused) {
  const Value before = listed();
  Value manyChannels = Value::array();
  for (int i = 0; i < 100; ++i) manyChannels.push_back(1 + i % 18);
  const struct {
    Value args;
    std::string logged;
  } cases[] = {
      {Value::parse(R"(["Counter", [[1, 2, 3, 4, 5, 6, 7, 8, 9, 10], 1000, 1000000]])"),
       "ValueError: Counter: one read of 10 channels of 1000000 values would hold the server for about "},
      {Value::array({"Scope", Value::array({manyChannels, 1})}),
       "ValueError: Scope: one read of 100 channels of up to 1000 events would hold the server for about "},
      {Value::parse(R"(["Correlation", [1, 2, 1000, 1000000]])"),
       "ValueError: Correlation: one read of 1000000 bins would hold the server for about "},
  };
  for (const auto& c : cases) {
    const auto reply =
        app.rpc("/rpc/", envelope("createMeasurement", Value::array({"1002c1", c.args[0], c.args[1]})));
    EXPECT_EQ(reply.status, 500) << reply.body;
    // A failed construction keeps its kind and carries the library's reason.
    EXPECT_NE(reply.body.find("\nRuntimeError: Failed initialisation of measurement '" +
                              c.args[0].get<std::string>() + "': " + c.logged.substr(12)),
              std::string::npos)
        << reply.body;
    EXPECT_NE(app.errors().find(c.logged), std::string::npos) << app.errors();
  }
  EXPECT_EQ(listed(), before);
}

TEST_F(MeasurementRpc, RemovingAnInstrumentEntryRemovesItsMeasurementsFirst) {
  const Value created = answer(app, "/rpc/", "createMeasurement",
                               Value::array({"1002c1", "Countrate", Value::parse("[[1, 2]]")}));
  answer(app, "/rpc/", "removeQuolvarEntry", Value::array({"1002c1"}));
  EXPECT_EQ(answer(app, "/rpc/", "measurementExists", Value::array({created[0]})), false);
  EXPECT_EQ(answer(app, "/rpc/", "scanQuolvar", Value::array({true})), Value::array());
  answer(app, "/rpc/", "createQuolvar", Value::array({"1002c1"}));
  EXPECT_EQ(
      answer(app, "/rpc/", "createMeasurement", Value::array({"1002c1", "Counter", Value::parse("[[1]]")}))
          .size(),
      2u);
}

// Whether two reads of simulated data have the same structure. Their values move on between the
// reads, and so do the lengths of lists (a scope channel without edges reads as empty lists) and
// which bins are missing (a normalised bin without counts reads null): so lists are compared as
// far as both go, and null fits any number.
bool sameShape(const Value& a, const Value& b) {
  const auto number = [](const Value& v) { return v.is_number() || v.is_null(); };
  if (number(a) && number(b)) return a.is_null() || b.is_null() || a.is_number_float() == b.is_number_float();
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
      if (!sameShape(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it)
      if (!b.contains(it.key()) || !sameShape(*it, b[it.key()])) return false;
    return true;
  }
  return a == b;
}

TEST_F(MeasurementRpc, DataAndIndexAsCborWhenTheRequestAcceptsIt) {
  const Value normalised =
      Value{{"extra_settings", Value::parse(R"([{"pyVarName": "ifDataNormalized", "value": true}])")}};
  struct Case {
    const char* className;
    Value args;
    Value kwargs;
  };
  const Case cases[] = {
      {"Histogram", Value::parse("[1, -134217728, 10, 64]"), Value::object()},
      {"Correlation", Value::parse("[1, 2, 10, 32]"), normalised},              // a pair: values, error bars
      {"Counter", Value::parse("[[1, 2], 1000000, 50]"), Value::object()},      // a list per channel
      {"Scope", Value::parse("[[1, 2], 1, 1000000, 1, 50]"), Value::object()},  // pairs of lists
  };
  const Headers cbor = {{"Content-Type", "application/json"}, {"Accept", "application/cbor"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.className);
    const Value created =
        answer(app, "/rpc/", "createMeasurement", Value::array({"1002c1", c.className, c.args}), c.kwargs);
    const std::string route = "/rpc/1002c1/" + created[0].get<std::string>();
    for (const std::string method : {"getData", "getIndex"}) {
      if (method == "getIndex" && c.className == std::string("Scope")) continue;  // it has none
      const auto binary = app.call("POST", route, envelope(method, Value::array()), cbor);
      ASSERT_EQ(binary.status, 200) << method << binary.body;
      EXPECT_EQ(binary.headers.at("content-type"), "application/cbor");
      const Value read = test::readCbor(binary.body);
      const Value json = answer(app, route, method);
      if (method == "getIndex")
        EXPECT_EQ(read, json);
      else
        EXPECT_TRUE(sameShape(read, json)) << read.dump() << "\n" << json.dump();
    }
  }
  const std::string route = "/rpc/1002c1/" + answer(app, "/rpc/", "createMeasurement",
                                                    Value::parse(R"(["1002c1", "Histogram", [1]])"))[0]
                                                 .get<std::string>();
  // JSON stays the answer to everything else: no Accept, JSON preferred, other operations.
  for (const Headers& headers : {Headers{{"Content-Type", "application/json"}},
                                 Headers{{"Content-Type", "application/json"},
                                         {"Accept", "application/json, application/cbor;q=0.5"}}}) {
    const auto reply = app.call("POST", route, envelope("getData", Value::array()), headers);
    EXPECT_EQ(reply.headers.at("content-type"), "application/json");
    EXPECT_TRUE(parseJson(reply.body).is_array());
  }
  const auto running = app.call("POST", route, envelope("isRunning", Value::array()), cbor);
  EXPECT_EQ(running.headers.at("content-type"), "application/json");
  EXPECT_TRUE(parseJson(running.body).is_boolean());
  // Failures keep their plain-text trace; an unknown id answers null.
  const auto failed = app.call("POST", route, envelope("getData", Value::array({1})), cbor);
  EXPECT_EQ(failed.status, 500);
  EXPECT_NE(failed.body.find("TypeError"), std::string::npos) << failed.body;
  const auto unknown = app.call("POST", "/rpc/1002c1/999999", envelope("getData", Value::array()), cbor);
  EXPECT_EQ(unknown.status, 200);
  EXPECT_EQ(unknown.body, "\xF6");
}

// Megabytes of reply text are written on a worker, not on the loop: the same bytes, JSON and CBOR.
TEST_F(MeasurementRpc, ALargeReplyWrittenOffTheLoopIsTheSameText) {
  constexpr std::int64_t kValues = 200000, kBinwidth = 1000000;
  const Value created =
      answer(app, "/rpc/", "createMeasurement",
             Value::array({"1002c1", "Counter", Value::array({Value::array({1}), kBinwidth, kValues})}));
  const std::string route = "/rpc/1002c1/" + created[0].get<std::string>();
  Value index = Value::array();
  for (std::int64_t i = 0; i < kValues; ++i) index.push_back(i * kBinwidth);
  const auto text = app.rpc(route, envelope("getIndex", Value::array()));
  ASSERT_EQ(text.status, 200);
  ASSERT_GT(text.body.size(), std::size_t{1} << 20) << "large enough to leave the loop";
  EXPECT_EQ(text.body, toWire(index));
  const auto binary = app.call("POST", route, envelope("getIndex", Value::array()),
                               {{"Content-Type", "application/json"}, {"Accept", "application/cbor"}});
  ASSERT_EQ(binary.status, 200);
  EXPECT_EQ(test::readCbor(binary.body), index);
  const Value data = answer(app, route, "getData");
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].size(), static_cast<std::size_t>(kValues));
}

TEST_F(MeasurementRpc, BadInputIsRefusedWithItsTextAndLeavesTheRegistryAsItWas) {
  const Value created =
      answer(app, "/rpc/", "createMeasurement", Value::array({"1002c1", "Histogram", Value::array({1})}),
             Value{{"extra_settings", compact("kept")}});
  const std::string route = "/rpc/1002c1/" + created[0].get<std::string>();
  const Value before = listed();
  const Value settingsBefore = answer(app, route, "getSettings");
  struct Case {
    const char* what;
    std::string target;
    std::string body;
    std::string text;  // the end of the error trace
  };
  auto create = [](const Value& args, const Value& kwargs = Value::object()) {
    return envelope("createMeasurement", args, kwargs);
  };
  const Case cases[] = {
      {"unknown instrument", "/rpc/", create(Value::parse(R"(["9999c9", "Counter", [[1]]])")),
       "Error: Quolvar with serial number '9999c9' could not be found"},
      {"class unknown to the simulation", "/rpc/",
       create(Value::parse(R"(["1002c1", "HistogramLogBins", [1]])")),
       "RuntimeError: The class 'HistogramLogBins' does not exist"},
      {"class outside the option table", "/rpc/", create(Value::parse(R"(["1002c1", "Coincidences", [1]])")),
       "RuntimeError: pyClassName must be a valid Quolvar measurement class name"},
      {"wrong argument kind", "/rpc/", create(Value::parse(R"(["1002c1", "Counter", ["one"]])")),
       "RuntimeError: Failed initialisation of measurement 'Counter': Counter() argument 'channels' must be "
       "list, not str"},
      {"too many arguments", "/rpc/", create(Value::parse(R"(["1002c1", "StartStop", [1, 2, 3, 4]])")),
       "RuntimeError: Failed initialisation of measurement 'StartStop': StartStop() takes 3 positional "
       "arguments but 4 were given"},
      {"extra setting with an unknown pyVarName", "/rpc/",
       create(Value::parse(R"(["1002c1", "Histogram", [1]])"),
              Value{{"extra_settings", Value::parse(R"([{"pyVarName": "index", "value": 1}])")}}),
       "Error: Error initialising measurement entry in the database"},
      {"extra setting without value", "/rpc/",
       create(Value::parse(R"(["1002c1", "Histogram", [1]])"),
              Value{{"extra_settings", Value::parse(R"([{"pyVarName": "name"}])")}}),
       "Error: Error initialising measurement entry in the database"},
      {"older layout that is no mapping", "/rpc/",
       create(Value::parse(R"(["1002c1", "Histogram", [1]])"),
              Value{{"extra_settings", Value::array()}, {"read_settings", Value::array()}}),
       "Error: Error initialising measurement entry in the database"},
      {"null json settings of a restored measurement", "/rpc/",
       create(Value::parse(R"(["1002c1", "Histogram", [1]])"),
              Value{{"json_settings", nullptr}, {"from_reset", true}}),
       "RuntimeError: Failed initialisation of measurement 'Histogram': json settings of a restored "
       "measurement must not be None"},
      {"setSettings without init settings", route,
       envelope("setSettings",
                Value::array({Value{{"extra_settings", compact("x")}, {"json_settings", Value::object()}}})),
       "KeyError: 'init_settings'"},
      {"setSettings with a pyVarName that is no text", route,
       envelope("setSettings",
                Value::array({Value{{"init_settings", Value::parse(R"([{"value": 2, "args": true}])")},
                                    {"extra_settings", Value::parse(R"([{"pyVarName": "name", "value": "x"},
                                        {"pyVarName": "comments", "value": ""},
                                        {"pyVarName": "hasLogYAxis", "value": false},
                                        {"pyVarName": 5, "value": 1}])")},
                                    {"json_settings", Value::object()}}})),
       "TypeError: an extra setting's pyVarName must be a text, not int"},
      {"getData with arguments", route, envelope("getData", Value::array({1})),
       "TypeError: getData() takes 0 positional arguments but 1 was given"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto reply = app.rpc(c.target, c.body);
    EXPECT_EQ(reply.status, 500);
    EXPECT_TRUE(reply.body.ends_with(c.text)) << reply.body;
    EXPECT_EQ(listed(), before);
  }
  Value settingsAfter = answer(app, route, "getSettings");
  settingsAfter["isRunning"] = settingsBefore["isRunning"];
  EXPECT_EQ(settingsAfter, settingsBefore);
}

}  // namespace
}  // namespace qv::e2e
