// Connecting: resolution texts, the id and synced serials taken from the library serial, and
// objects handed back to the library when no entry can hold them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "discovery_fakes.hpp"
#include "webapp/mock/quolvar_mock.hpp"

namespace qv::db::testing {
namespace {

using Serials = std::vector<std::string>;

TEST_F(DiscoveryTest, ResolutionTextsAreExactAndAnUnknownOneOpensNothing) {
  const std::pair<std::string, lib::Resolution> known[] = {{"Standard", lib::Resolution::Standard},
                                                           {"HighResA", lib::Resolution::HighResA},
                                                           {"HighResB", lib::Resolution::HighResB},
                                                           {"HighResC", lib::Resolution::HighResC}};
  for (const auto& [text, resolution] : known) {
    SCOPED_TRACE(text);
    db.createQuolvar("R" + text, text);
    EXPECT_EQ(library.opened.back().resolution, resolution);
    EXPECT_EQ(callByName(db, "textToResolution", {text}), static_cast<int>(resolution));
  }
  const std::size_t openings = library.opened.size();
  for (const std::string text : {"standard", "HIGHRESA", "HighResD", "", " Standard"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(errorOf([&] { db.createQuolvar("X0001c0", text); }).second, "Unknown resolution: " + text);
  }
  EXPECT_EQ(library.opened.size(), openings) << "the library was called for an unknown resolution";
  EXPECT_EQ(quolvarIds().size(), 4u);
}

TEST_F(DiscoveryTest, LibrarySerialGivesTheIdAndTheSyncedSerials) {
  struct Case {
    std::string librarySerial;
    std::string id;
    Serials synced;
  };
  const Case cases[] = {
      {"0001c0", "0001c0", {}},
      {"AAAAAAAA01, BBBBBBBB01", "AAAAAAAA01", {"BBBBBBBB01"}},
      {" 12c0 , 34c1,56c1", "12c0", {"34c1", "56c1"}},  // the own serial trimmed before the cut
      {"ABCDEFGHIJKLMN,XY", "ABCDEFGHIJ", {"XY"}},
      {"A1c0,, ", "A1c0", {}},  // empty parts name no instrument
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.librarySerial);
    clearLists();
    library.librarySerials = {{"", c.librarySerial}};
    const Value result = db.createQuolvar();
    EXPECT_EQ(result, (Value{{"id", c.id}, {"qvConfiguration", library.lastOpened->getConfiguration()}}));
    ASSERT_EQ(quolvarIds(), Serials{c.id});
    EXPECT_EQ(dynamic_cast<QuolvarEntry&>(db.getQuolvarById(c.id)).synced(), c.synced);
  }
}

TEST_F(DiscoveryTest, SerialsThatNameNoInstrumentAreRefused) {
  // Not a text or a number: refused before the library is asked.
  for (const Value& serial : {Value::array({1, 2, 3}), Value::object(), Value(nullptr), Value(true)}) {
    EXPECT_EQ(errorOf([&] { db.createQuolvar(serial); }).first, "TypeError") << serial.dump();
  }
  EXPECT_TRUE(library.opened.empty());
  // A library serial whose own part is empty would register an id every lookup matches.
  library.librarySerials = {{"X", ",1000c1"}};
  EXPECT_EQ(errorOf([&] { db.createQuolvar("X"); }),
            std::make_pair(std::string("Error"),
                           std::string("The serial ',1000c1' names no instrument of its own")));
  EXPECT_EQ(library.freed, Serials{",1000c1"}) << "the device stays locked";
  EXPECT_TRUE(quolvarIds().empty());
}

TEST_F(DiscoveryTest, ARefusedOpeningRegistersNothing) {
  library.refuseOpen = true;
  const std::pair<Value, std::string> cases[] = {{9, "Could not open Quolvar with 9 serial number"},
                                                 {"", "Could not open Quolvar with  serial number"}};
  for (const auto& [serial, text] : cases)
    EXPECT_EQ(errorOf([&, &serial = serial] { db.createQuolvar(serial); }).second, text);
  EXPECT_EQ(library.opened.front().serial, "9");
  EXPECT_TRUE(quolvarIds().empty());
}

TEST_F(DiscoveryTest, AnObjectNoEntryCanBeBuiltAroundIsReleasedOnce) {
  struct Case {
    std::string name;
    bool failSerial, failScheme;
    std::string text;
  };
  const Case cases[] = {{"serial unreadable", true, false, "the serial could not be read"},
                        {"scheme unreadable", false, true, "the numbering scheme could not be read"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    library.freed.clear();
    library.failSerial = c.failSerial;
    library.failScheme = c.failScheme;
    EXPECT_EQ(errorOf([&] { db.createQuolvar("AAAAAAAA01"); }).second, c.text);
    EXPECT_EQ(library.freed, Serials{"AAAAAAAA01"}) << "the device stays locked";
    EXPECT_TRUE(quolvarIds().empty());
  }
}

TEST_F(DiscoveryTest, VirtualIdsOutsideTheRouteAlphabetOrTakenAreRefusedBeforeTheLibrary) {
  db.createQuolvarVirtual("replay1");
  db.createQuolvar("AAAAAAAA01");
  for (const char* id : {"", "a-b", "v 1", "v.1", "\xc3\xa9t\xc3\xa9", "replay1", "AAAAAAAA01"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(errorOf([&] { db.createQuolvarVirtual(id); }).first, "ValueError");
  }
  EXPECT_EQ(library.virtualsMade, 1);
  EXPECT_EQ(quolvarIds(), (Serials{"replay1", "AAAAAAAA01"}));
  // Only an exact id counts as taken: a longer one that contains it is another instrument.
  db.createQuolvarVirtual("replay12,a");
  EXPECT_EQ(db.getQuolvarById("replay1").id(), "replay1");
}

TEST_F(DiscoveryTest, AVirtualEntryThatCannotBeBuiltReleasesItsObject) {
  library.refuseReplaySpeed = true;
  EXPECT_EQ(errorOf([&] { db.createQuolvarVirtual("replay1"); }).second, "no replay speed");
  EXPECT_EQ(library.freed, Serials{"virtual"});
  EXPECT_TRUE(quolvarIds().empty());
}

TEST_F(DiscoveryTest, OperationsTakingObjectsAreRefusedByName) {
  for (const char* name : {"addQuolvar", "addQuolvarEntry", "deleteQuolvarsMeasurements"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(errorOf([&] { db.runModuleFunction(name, Call{{"AAAAAAAA01"}}); }).first, "TypeError");
  }
}

class MockConnect : public DiscoveryTest {
 protected:
  InstalledLibrary mock_{mock::mockLibrary()};
  QVDB db{mock::mockLibrary()};  // in place of the scripted library's registry
};

TEST_F(MockConnect, AnEmptySerialOpensTheFirstFreeInstrument) {
  EXPECT_EQ(db.createQuolvar()["id"], "0000c0");
  const Value second = db.createQuolvar("", "HighResA");
  EXPECT_EQ(second["id"], "0001c0");
  EXPECT_EQ(second["qvConfiguration"]["serial"], "0001c0");
  EXPECT_EQ(second["qvConfiguration"]["resolution"], "HighResA");
  const Value scan = db.scanQuolvar();
  EXPECT_EQ(idsOf(scan), (Serials{"0000c0", "0001c0", "0002c0", "1000c1", "1001c1", "1002c1"}));
  EXPECT_EQ(scan[1]["active"], 1);
  EXPECT_EQ(scan[2]["active"], 0);
}

}  // namespace
}  // namespace qv::db::testing
