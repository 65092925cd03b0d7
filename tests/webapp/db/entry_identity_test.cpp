// Instrument entry: construction, names, id, dictionary shape, dispatch and accessors.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "entry_fakes.hpp"
#include "library/loader.hpp"
#include "webapp/db/quolvar_entry.hpp"
#include "webapp/mock/mock_instrument.hpp"
#include "webapp/mock/quolvar_mock.hpp"

namespace qv::db::testing {
namespace {

std::unique_ptr<QuolvarEntry> mockEntry(const std::string& serial,
                                        lib::Resolution resolution = lib::Resolution::Standard) {
  return std::make_unique<QuolvarEntry>(mock::mockLibrary(),
                                        mock::mockLibrary().createQuolvar(serial, resolution));
}

TEST(EntryIdentity, DefaultNamesCountEveryPhysicalEntryOfTheProcess) {
  EXPECT_EQ(QuolvarEntry::QuolvarCount, 0);
  auto first = mockEntry("0000c0");
  EXPECT_EQ(first->getName(), "Quolvar ");
  EXPECT_EQ(first->getComments(), "");
  first.reset();  // the counter never goes down
  auto second = mockEntry("0000c0");
  auto third = mockEntry("1002c1");
  EXPECT_EQ(second->getName(), "Quolvar 2");
  EXPECT_EQ(third->getName(), "Quolvar 3");
  EXPECT_EQ(third->repr(), "QV(1002c1)");
}

TEST(EntryIdentity, IdIsTheGivenSerialElseTheLibrarySerialsOwnPartCutToTen) {
  struct Case {
    const char* given;
    const char* librarySerial;
    const char* id;
  };
  const Case cases[] = {
      {"", "1002c1", "1002c1"},
      {"", "ABCDEFGHIJKLMN", "ABCDEFGHIJ"},
      {"", "ABCDEFGHIJ, KLMNOPQRST", "ABCDEFGHIJ"},
      {"", " SHORT01 ,SYNC0002", "SHORT01"},  // an untrimmed cut would be " SHORT01 ,"
      {"", "ÄÖÜßabcdefgh", "ÄÖÜßabcdef"},     // characters, not bytes
      {"chosen", "ABCDEFGHIJKLMN", "chosen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.librarySerial);
    QuolvarEntry entry(mock::mockLibrary(), RecordingInstrument::small(c.librarySerial), c.given);
    EXPECT_EQ(entry.id(), c.id);
  }
}

TEST(EntryIdentity, SettingsDictionaryHasNineKeysInOrderAndDefaultStates) {
  auto entry = mockEntry("1002c1", lib::Resolution::HighResB);
  const Value dict = entry->getSettings();
  std::vector<std::string> keys;
  for (auto it = dict.begin(); it != dict.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "isVirtual", "syncedDevices", "settings", "resolution",
                                            "channels", "measurements", "software_clock", "qvn_server"}));
  EXPECT_EQ(dict["id"], "1002c1");
  EXPECT_EQ(dict["isVirtual"], false);
  EXPECT_EQ(dict["syncedDevices"], Value::array());
  EXPECT_EQ(dict["settings"], Value::parse(R"({"conditionalFilter": {"trigger": [], "filtered": []},
      "dac_range": [-2.5, 2.5], "model": "Quolvar Summit", "name": "Quolvar ", "comments": ""})"));
  EXPECT_EQ(dict["resolution"], "HighResB");
  EXPECT_EQ(dict["channels"].size(), 36u);
  EXPECT_EQ(dict["measurements"], Value::array());
  // Compared with their member order.
  EXPECT_EQ(dict["software_clock"], Value::parse(R"({"input_frequency": {"value": 10000000},
      "averaging_periods": {"value": 1000}, "clock_channel": {"value": null}, "enabled": false})"));
  EXPECT_EQ(dict["qvn_server"], Value::parse(R"({"connection_mode": {"value": "0"},
      "exposed_channels": {"value": []}, "port_number": {"value": 41101}, "enabled": false})"));
}

TEST(EntryIdentity, SyncedDevicesAreNamedByTheInstrumentLibrary) {
  lib::setInstrumentLibrary(&mock::mockLibrary());
  QuolvarEntry entry(mock::mockLibrary(), RecordingInstrument::small("REC0000001, 0001c0, 1000c1"),
                     "REC0000001", {"0001c0", "1000c1"});
  EXPECT_EQ(entry.getSettings()["syncedDevices"], Value::parse(R"([
      {"serial": "0001c0", "model": "Quolvar Summit", "firmware_version": "FW 7"},
      {"serial": "1000c1", "model": "Quolvar Sprint", "firmware_version": "FW 7"}])"));
  lib::setInstrumentLibrary(nullptr);
}

TEST(EntryIdentity, ConfigurationIsASnapshotWhileTheBackendConfigurationIsReadAfresh) {
  auto instrument = mock::mockLibrary().createQuolvar("0000c0", lib::Resolution::Standard);
  auto& simulated = dynamic_cast<mock::MockQuolvar&>(*instrument);
  QuolvarEntry entry(mock::mockLibrary(), std::move(instrument));
  simulated.setSerial("renamed");
  EXPECT_EQ(entry.configuration()["serial"], "0000c0");
  EXPECT_EQ(callByName(entry, "getBackendConfiguration")["serial"], "renamed");
}

TEST(EntryDispatch, EntryOperationsComeFirstThenTheLibraryObjects) {
  auto sprint = mockEntry("0000c0");
  auto summit = mockEntry("1001c1");
  const auto run = [](QuolvarEntry& e, const std::string& name, std::vector<Value> args = {}) {
    return e.runFunctionByName(name, Call{std::move(args)});
  };
  EXPECT_EQ(run(*sprint, "getName"), "Quolvar ");         // the entry's
  EXPECT_EQ(run(*sprint, "getFilter"), Value::object());  // the simulated instrument's
  EXPECT_EQ(run(*sprint, "getPsPerClock"), 6000);
  EXPECT_EQ(run(*sprint, "getTriggerLevelRange"), Value::parse("[0, 2.5]"));
  EXPECT_TRUE(run(*sprint, "getTriggerLevelRange")[0].is_number_integer());  // the reply reads [0, 2.5]
  EXPECT_EQ(run(*summit, "getTriggerLevelRange"), Value::parse("[-2.5, 2.5]"));
  EXPECT_EQ(run(*sprint, "runFunctionByName", {"getModel"}), "Quolvar Sprint");
  EXPECT_EQ(errorOf([&] { run(*sprint, "noSuchOperation"); }),
            std::make_pair(std::string("FunctionNotFound"), std::string()));
  // A channel the instrument lacks fails with the library's text.
  EXPECT_EQ(errorOf([&] { run(*sprint, "getTriggerLevel", {99}); }).second, "Channel 99 was not found!!");
  // Registry and channel objects have no JSON form.
  EXPECT_EQ(errorOf([&] { run(*sprint, "getChannelObjects"); }).first, "TypeError");
  EXPECT_EQ(errorOf([&] { run(*sprint, "getQuolvar"); }).first, "TypeError");
}

TEST(EntryAccessors, NamesAreBuiltFromTheSettingName) {
  QuolvarEntry entry(mock::mockLibrary(), RecordingInstrument::small());
  const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
      {{"deadtime", "set"}, "setDeadtime"},
      {{"inputDelay", "set"}, "setInputDelay"},
      {{"conditionalFilterTrigger", "get"}, "getConditionalFilterTrigger"},
      {{"serial", "get"}, "getSerial"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(entry.xetterFunctionName(in.first, in.second), out);
  for (const char* mode : {"put", "Get", ""}) {
    EXPECT_EQ(errorOf([&] { entry.xetterFunctionName("deadtime", mode); }),
              std::make_pair(std::string("ValueError"),
                             std::string("Mode argument must be either 'get' or 'set'")));
  }
}

TEST(EntryAccessors, GetterAndSetterReachTheLibraryOrReportTheMissingAccessor) {
  auto owned = RecordingInstrument::small();
  auto& instrument = *owned;
  QuolvarEntry entry(mock::mockLibrary(), std::move(owned));
  LogCapture log;

  entry.quolvarObjectSetter("deadtime", {Value(3), Value(100)});
  EXPECT_EQ(instrument.calls, std::vector<std::string>{"setDeadtime(3, 100)"});
  EXPECT_EQ(entry.quolvarObjectGetter("deadtime", Value(3)), 100);
  EXPECT_EQ(entry.quolvarObjectGetter("model"), "Quolvar Summit");

  entry.quolvarObjectSetter("nothing", {Value(1)});  // logged, not raised
  EXPECT_TRUE(
      log.has("ERROR:QuolvarEntry:Quolvar has no method  called                setNothing. "
              "Check the json being sent from                Javascript too."))
      << log.text();
  EXPECT_EQ(
      errorOf([&] { entry.quolvarObjectGetter("nothing"); }),
      std::make_pair(std::string("AttributeError"), std::string("Quolvar has no method called getNothing")));
  // The library's own failure passes unchanged.
  EXPECT_EQ(errorOf([&] {
              entry.quolvarObjectSetter("deadtime", {Value(99), Value(1)});
            }).second,
            "Channel 99 was not found!!");
  EXPECT_EQ(instrument.calls.size(), 1u);
}

TEST(EntryLifecycle, AReleasedEntryNeverReachesItsObjectAgain) {
  auto owned = RecordingInstrument::small();
  auto& instrument = *owned;
  QuolvarEntry entry(mock::mockLibrary(), std::move(owned));
  entry.markReleased();
  const std::string released = "The instrument of QV(REC0000001) was released and cannot be used any more";
  EXPECT_EQ(errorOf([&] { entry.getQuolvar(); }).second, released);
  EXPECT_EQ(errorOf([&] { entry.runFunctionByName("getModel", Call{}); }).second, released);
  EXPECT_EQ(errorOf([&] { entry.handleQuolvarNetwork(Value::parse(R"({"enabled": false})")); }).second,
            released);
  EXPECT_EQ(
      errorOf([&] {
        entry.setChannelSettings(Value::parse(R"({"channels": [{"channelNumber": 1, "deadtime": 1}]})"));
      }).second,
      released);
  EXPECT_TRUE(instrument.calls.empty());
  EXPECT_EQ(entry.getName(), "Quolvar ");  // what lives in the entry stays readable
}

// An object whose configuration cannot be read: the entry is not built and the object goes back.
class UnreadableInstrument : public RecordingInstrument {
 public:
  UnreadableInstrument()
      : RecordingInstrument("BROKEN0001", "Quolvar Summit", lib::QV_CHANNEL_NUMBER_SCHEME_ONE, {}) {}
  Value getConfiguration() override { throw RuntimeError("configuration unreadable"); }
};

TEST(EntryLifecycle, AnEntryThatCannotBeBuiltReleasesItsObject) {
  EXPECT_EQ(errorOf([] {
              QuolvarEntry entry(mock::mockLibrary(), std::make_unique<UnreadableInstrument>());
            }).second,
            "configuration unreadable");
  EXPECT_EQ(mock::mockLibrary().scanQuolvar().back(), "BROKEN0001");  // the simulated library took it back
  EXPECT_EQ(QuolvarEntry::QuolvarCount, 0);
}

}  // namespace
}  // namespace qv::db::testing
