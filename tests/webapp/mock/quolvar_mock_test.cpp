#include "webapp/mock/quolvar_mock.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/log.hpp"
#include "webapp/mock/mock_instrument.hpp"

namespace qv::mock {
namespace {

using Serials = std::vector<std::string>;
const Serials kInitial = {"0000c0", "0001c0", "0002c0", "1000c1", "1001c1", "1002c1"};

std::unique_ptr<lib::Instrument> open(MockLibrary& library, const std::string& serial,
                                      lib::Resolution resolution = lib::Resolution::Standard) {
  return library.createQuolvar(serial, resolution);
}

TEST(MockLibrary, ProcessWideModuleStartsWithTheSixSerialsInOrder) {
  MockLibrary& library = mockLibrary();
  EXPECT_EQ(&library, &mockLibrary());
  EXPECT_EQ(library.className(), "QuolvarMock");
  EXPECT_EQ(library.scanQuolvar(), kInitial);
}

// Each scenario runs on a library of its own, so the order of the cases does not matter.
TEST(MockLibrary, OpeningTakesSerialsOutAndFreeingPutsThemBackLast) {
  struct Case {
    const char* name;
    Serials open;
    bool freeAll;
    Serials expected;
  };
  const Case cases[] = {
      {"open one", {"0001c0"}, false, {"0000c0", "0002c0", "1000c1", "1001c1", "1002c1"}},
      {"open and free", {"0001c0"}, true, {"0000c0", "0002c0", "1000c1", "1001c1", "1002c1", "0001c0"}},
      {"same serial twice",
       {"0001c0", "0001c0"},
       true,
       {"0000c0", "0002c0", "1000c1", "1001c1", "1002c1", "0001c0", "0001c0"}},
      {"serial never listed", {"abx09"}, false, kInitial},
      {"never listed, freed",
       {"abx09"},
       true,
       {"0000c0", "0001c0", "0002c0", "1000c1", "1001c1", "1002c1", "abx09"}},
      {"empty takes the first free", {"", ""}, false, {"0002c0", "1000c1", "1001c1", "1002c1"}},
      {"empty, freed", {""}, true, {"0001c0", "0002c0", "1000c1", "1001c1", "1002c1", "0000c0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MockLibrary library;
    std::vector<std::unique_ptr<lib::Instrument>> opened;
    for (const auto& serial : c.open) opened.push_back(open(library, serial));
    if (c.freeAll) {
      for (auto& instrument : opened) EXPECT_TRUE(library.freeQuolvar(*instrument));
    }
    EXPECT_EQ(library.scanQuolvar(), c.expected);
  }
}

TEST(MockLibrary, EmptySerialOpensTheFirstFreeInstrument) {
  MockLibrary library;
  auto first = open(library, "");
  EXPECT_EQ(first->getSerial(), "0000c0");
  EXPECT_EQ(first->getModel(), "Quolvar Sprint");
  EXPECT_EQ(first->getChannelList().size(), 16u);
  open(library, "0001c0");
  EXPECT_EQ(open(library, "")->getSerial(), "0002c0");
}

TEST(MockLibrary, EmptySerialWithNothingFreeFailsAndChangesNothing) {
  MockLibrary library;
  for (std::size_t i = 0; i < kInitial.size(); ++i) open(library, "");
  ASSERT_TRUE(library.scanQuolvar().empty());
  EXPECT_THROW(open(library, ""), RuntimeError);
  EXPECT_TRUE(library.scanQuolvar().empty());
}

TEST(MockLibrary, SerialsTooShortToClassifyAreRefused) {
  MockLibrary library;
  for (const char* serial : {"", "1", "c0"}) {
    SCOPED_TRACE(serial);
    EXPECT_THROW(library.getQuolvarModel(serial), ValueError);
    EXPECT_THROW(callByName(library, "_getQuolvarInternalModel", {serial}), ValueError);
  }
  EXPECT_THROW(open(library, "c0"), ValueError);
  EXPECT_EQ(library.scanQuolvar(), kInitial);
}

TEST(MockLibrary, RefusedSerialStaysListed) {
  // A renamed instrument goes back under its new serial; a serial that cannot be opened must
  // not vanish from the list when someone tries.
  MockLibrary library;
  auto instrument = open(library, "0000c0");
  callByName(*instrument, "setSerial", {"ab"});
  library.freeQuolvar(*instrument);
  EXPECT_EQ(library.scanQuolvar().back(), "ab");
  EXPECT_THROW(open(library, "ab"), ValueError);
  EXPECT_EQ(library.scanQuolvar().back(), "ab");
}

TEST(MockLibrary, FreedReplayInstrumentIsNotListed) {
  MockLibrary library;
  auto replay = library.createQuolvarVirtual();
  EXPECT_TRUE(library.freeQuolvar(*replay));
  EXPECT_EQ(library.scanQuolvar(), kInitial);
}

TEST(MockLibrary, ModelsByName) {
  MockLibrary library;
  struct Case {
    const char* serial;
    const char* model;
    const char* internalModel;
  };
  const Case cases[] = {
      {"0000c0", "Quolvar Sprint", "Quolvar Sprint"},   {"0001c0", "Quolvar Summit", "Quolvar Summit S"},
      {"0002c0", "Quolvar Summit", "Quolvar Summit L"}, {"1000c1", "Quolvar Sprint", "Quolvar Sprint"},
      {"1001c1", "Quolvar Summit", "Quolvar Summit S"}, {"1002c1", "Quolvar Summit", "Quolvar Summit L"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serial);
    EXPECT_EQ(callByName(library, "getQuolvarModel", {c.serial}), c.model);
    EXPECT_EQ(callByName(library, "_getQuolvarInternalModel", {}, {{"serial", c.serial}}), c.internalModel);
  }
  EXPECT_EQ(callByName(library, "getVersion"), "2.6.0-43-g6e22e22");
  EXPECT_EQ(callByName(library, "scanQuolvar"), Value(kInitial));
}

TEST(MockLibrary, ModelLookupLogsBeforeAndAfter) {
  const auto file =
      std::filesystem::temp_directory_path() / ("qv-mock-" + std::to_string(::getpid()) + ".log");
  configureLogging(DEBUG, file.string());
  MockLibrary library;
  library.getQuolvarModel("1002c1");
  configureLogging(WARNING);
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  std::filesystem::remove(file);
  EXPECT_EQ(text.str(),
            "DEBUG:QuolvarMock:Getting type for 1002c1\nDEBUG:QuolvarMock:Returning Quolvar Summit\n");
}

TEST(MockLibrary, OpenedInstrumentReportsItsResolution) {
  struct Case {
    lib::Resolution resolution;
    const char* text;
  };
  const Case cases[] = {{lib::Resolution::Standard, "Standard"},
                        {lib::Resolution::HighResA, "HighResA"},
                        {lib::Resolution::HighResB, "HighResB"},
                        {lib::Resolution::HighResC, "HighResC"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    MockLibrary library;
    Value configuration = open(library, "0002c0", c.resolution)->getConfiguration();
    EXPECT_EQ(configuration.at("resolution"), c.text);
    EXPECT_EQ(configuration.at("serial"), "0002c0");
    EXPECT_EQ(configuration.at("model"), "Quolvar Summit");
    EXPECT_TRUE(configuration.at("firmware version").is_string());
    EXPECT_EQ(configuration.at("channels").size(), 36u);
  }
}

TEST(MockLibrary, RecordsFrontendAndUsageStatistics) {
  MockLibrary library;
  library.setFrontend(lib::FrontendType_WebApp);
  EXPECT_EQ(library.frontend(), lib::FrontendType_WebApp);
  EXPECT_EQ(library.getUsageStatisticsStatus(), lib::UsageStatisticsStatus::Disabled);
  library.setUsageStatisticsStatus(2);
  EXPECT_EQ(library.getUsageStatisticsStatus(), lib::UsageStatisticsStatus::CollectingAndUploading);
  EXPECT_THROW(library.setUsageStatisticsStatus(3), ValueError);
  EXPECT_EQ(library.getUsageStatisticsStatus(), lib::UsageStatisticsStatus::CollectingAndUploading);
}

}  // namespace
}  // namespace qv::mock
