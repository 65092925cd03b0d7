// Discovery and connection over HTTP, as the front-end uses them: scan, connect, read and change
// the instrument's settings, status, disconnect; and bad input answered with its error text.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json_wire.hpp"
#include "tests/e2e/app_process.hpp"

namespace qv::e2e {
namespace {

using Serials = std::vector<std::string>;

std::string envelope(const std::string& method, const Value& args) {
  return toWire(Value{{"method", method}, {"params", {{"args", args}, {"kwargs", Value::object()}}}});
}

// The reply's JSON value; fails the test when the call did not answer 200.
Value answer(const AppProcess& app, const std::string& target, const std::string& method,
             const Value& args = Value::array()) {
  const auto reply = app.rpc(target, envelope(method, args));
  EXPECT_EQ(reply.status, 200) << method << " on " << target << "\n" << reply.body;
  return reply.status == 200 ? parseJson(reply.body) : Value();
}

Serials idsOf(const Value& scan) {
  Serials out;
  for (const auto& element : scan) out.push_back(element.at("id"));
  return out;
}

Serials keysOf(const Value& mapping) {
  Serials out;
  for (const auto& [key, value] : mapping.items()) out.push_back(key);
  return out;
}

Value& channel(Value& settings, int number) {
  for (auto& mapping : settings["channels"]) {
    if (mapping["channelNumber"] == number) return mapping;
  }
  throw std::runtime_error("no channel " + std::to_string(number));
}

class DiscoveryRpc : public ::testing::Test {
 protected:
  AppTree tree_;
};

TEST_F(DiscoveryRpc, ScanConnectChangeSettingsAndFree) {
  AppProcess app(tree_);
  const Serials six = {"0000c0", "0001c0", "0002c0", "1000c1", "1001c1", "1002c1"};
  EXPECT_EQ(idsOf(answer(app, "/rpc/", "scanQuolvar")), six);

  const Value connected = answer(app, "/rpc/", "createQuolvar", Value::array({"1001c1", "HighResA"}));
  EXPECT_EQ(connected["id"], "1001c1");
  EXPECT_EQ(connected["qvConfiguration"]["resolution"], "HighResA");
  const Value scan = answer(app, "/rpc/", "scanQuolvar");
  EXPECT_EQ(idsOf(scan), (Serials{"1001c1", "0000c0", "0001c0", "0002c0", "1000c1", "1002c1"}));
  EXPECT_EQ(scan[0]["active"], 1);
  EXPECT_EQ(scan[0]["model"], "Quolvar Summit");
  EXPECT_EQ(scan[1]["active"], 0);

  Value settings = answer(app, "/rpc/1001c1", "getSettings");
  EXPECT_EQ(keysOf(settings), (Serials{"id", "isVirtual", "syncedDevices", "settings", "resolution",
                                       "channels", "measurements", "software_clock", "qvn_server"}));
  EXPECT_EQ(settings["resolution"], "HighResA");
  EXPECT_EQ(settings["channels"].size(), 16u);

  settings["settings"]["name"] = "bench left";
  settings["settings"]["comments"] = "north wall";
  settings["settings"]["conditionalFilter"] =
      Value{{"trigger", {1}}, {"filtered", {{"2", true}, {"3", false}}}};
  channel(settings, 3)["triggerLevel"] = "-0.25";  // text, converted on the way
  channel(settings, 3)["deadtime"] = 4500;
  settings["software_clock"]["clock_channel"]["value"] = 2;
  settings["qvn_server"]["enabled"] = true;
  EXPECT_EQ(answer(app, "/rpc/1001c1", "setSettings", Value::array({settings})), nullptr);

  Value changed = answer(app, "/rpc/1001c1", "getSettings");
  EXPECT_EQ(changed["settings"]["name"], "bench left");
  EXPECT_EQ(changed["settings"]["comments"], "north wall");
  EXPECT_EQ(changed["settings"]["conditionalFilter"], Value::parse(R"({"trigger": [1], "filtered": [2]})"));
  const Value& three = channel(changed, 3);
  EXPECT_EQ(three["triggerLevel"], -0.25);
  EXPECT_EQ(three["deadtime"], 4500);
  EXPECT_EQ(changed["software_clock"]["enabled"], true);
  EXPECT_EQ(changed["qvn_server"]["enabled"], true);

  const Value status = answer(app, "/rpc/1001c1", "getStatus");
  EXPECT_EQ(keysOf(status), (Serials{"overflows", "lastError", "softwareClock"}));
  EXPECT_EQ(status["softwareClock"]["enabled"], true);

  EXPECT_EQ(answer(app, "/rpc/1001c1", "freeQuolvar"), nullptr);
  EXPECT_EQ(idsOf(answer(app, "/rpc/", "scanQuolvar")),
            (Serials{"0000c0", "0001c0", "0002c0", "1000c1", "1002c1", "1001c1"}));
  EXPECT_EQ(app.rpc("/rpc/1001c1", envelope("getSettings", Value::array())).status, 500);
}

TEST_F(DiscoveryRpc, SerialsWithoutAModelNeverBreakScansOrSettings) {
  AppProcess app(tree_);
  // Synced serials are named by the instrument library, which knows none of the simulated ones.
  EXPECT_EQ(answer(app, "/rpc/", "createQuolvar", Value::array({"1000c1,0001c0"}))["id"], "1000c1");
  const Value scan = answer(app, "/rpc/", "scanQuolvar");
  const Value synced = {
      {{"serial", "0001c0"}, {"model", nullptr}, {"firmware_version", "FW 1.0 (simulated)"}}};
  EXPECT_EQ(scan[0]["syncedDevices"], synced);
  EXPECT_EQ(answer(app, "/rpc/1000c1", "getSettings")["syncedDevices"][0]["model"], nullptr);

  // A serial the simulated library cannot classify, handed back by a disconnect.
  EXPECT_EQ(answer(app, "/rpc/1000c1", "setSerial", Value::array({"ab"})), nullptr);
  EXPECT_EQ(answer(app, "/rpc/1000c1", "freeQuolvar"), nullptr);
  EXPECT_EQ(answer(app, "/rpc/", "scanQuolvar").back(),
            Value::parse(R"({"id": "ab", "model": null, "active": 0})"));
  EXPECT_EQ(answer(app, "/rpc/", "createQuolvar", Value::array({"1001c1"}))["id"], "1001c1");

  const std::pair<Value, std::string> refused[] = {
      {Value::array({Value::array({1, 2, 3})}),
       "TypeError: createQuolvar() argument 'serial' must be str or a number, not list"},
      {Value::array({",1002c1"}), "Error: The serial ',1002c1' names no instrument of its own"},
  };
  for (const auto& [args, text] : refused) {
    const auto reply = app.rpc("/rpc/", envelope("createQuolvar", args));
    EXPECT_EQ(reply.status, 500);
    EXPECT_NE(reply.body.find(text), std::string::npos) << reply.body;
  }
  EXPECT_EQ(idsOf(answer(app, "/rpc/", "scanQuolvar")).front(), "1001c1");
}

// Each bad request answers 500 with its error text and leaves the instrument and the scan as
// they were.
TEST_F(DiscoveryRpc, BadInputIsRefusedWithItsErrorAndChangesNothing) {
  AppProcess app(tree_);
  answer(app, "/rpc/", "createQuolvar", Value::array({"1002c1"}));
  // The status refreshes the stored software clock state, as any applied dictionary does.
  answer(app, "/rpc/1002c1", "getStatus");
  const Value before = answer(app, "/rpc/1002c1", "getSettings");
  const Value scanBefore = answer(app, "/rpc/", "scanQuolvar");

  // A dictionary with one fault, and a change beside it that must not be applied.
  auto with = [&](auto&& spoil) {
    Value settings = before;
    spoil(settings);
    return Value::array({settings});
  };
  struct Case {
    std::string name, target, method;
    Value args;
    std::string text;
  };
  const Case cases[] = {
      {"unknown resolution",
       "/rpc/",
       "createQuolvar",
       {"0000c0", "highresa"},
       "Unknown resolution: highresa"},
      {"channel the instrument lacks",
       "/rpc/1002c1",
       "setTriggerLevel",
       {19, 0.3},
       "Channel 19 was not found!!"},
      {"channel mapping without number", "/rpc/1002c1", "setSettings", with([](Value& s) {
         channel(s, 1)["deadtime"] = 9000;
         channel(s, 5).erase("channelNumber");
       }),
       "We need a channelNumber to call channel setter functions!"},
      {"trigger level not a number", "/rpc/1002c1", "setSettings", with([](Value& s) {
         channel(s, 1)["deadtime"] = 9000;
         channel(s, 4)["triggerLevel"] = "abc";
       }),
       "could not convert string to float: 'abc'"},
      {"conditional filter neither list nor mapping", "/rpc/1002c1", "setSettings", with([](Value& s) {
         s["settings"]["conditionalFilter"]["trigger"] = 5;
         s["settings"]["name"] = "renamed";  // comes after the filter
       }),
       "Wrong data structure on hardware filter operation"},
      {"software clock without a key", "/rpc/1002c1", "setSettings", with([](Value& s) {
         s["software_clock"]["clock_channel"]["value"] = 2;
         s["software_clock"].erase("input_frequency");
       }),
       "KeyError: 'input_frequency'"},
      {"network state without a key", "/rpc/1002c1", "setSettings", with([](Value& s) {
         s["qvn_server"]["enabled"] = true;
         s["qvn_server"].erase("port_number");
       }),
       "KeyError: 'port_number'"},
      {"connection mode not an integer", "/rpc/1002c1", "setSettings", with([](Value& s) {
         s["qvn_server"]["enabled"] = true;
         s["qvn_server"]["connection_mode"]["value"] = "1.5";
       }),
       "invalid literal for int() with base 10: '1.5'"},
      {"free an unknown serial", "/rpc/9999", "freeQuolvar", Value::array(),
       "Quolvar with serial number '9999' could not be found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = app.rpc(c.target, envelope(c.method, c.args));
    EXPECT_EQ(reply.status, 500) << reply.body;
    EXPECT_NE(reply.body.find(c.text), std::string::npos) << reply.body;
    EXPECT_EQ(Value::diff(before, answer(app, "/rpc/1002c1", "getSettings")), Value::array());
    EXPECT_EQ(Value::diff(scanBefore, answer(app, "/rpc/", "scanQuolvar")), Value::array());
  }
}

}  // namespace
}  // namespace qv::e2e
