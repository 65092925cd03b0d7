#include "webapp/mock/mock_models.hpp"

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "library/quolvar.hpp"

namespace qv::mock {
namespace {

constexpr int kZero = lib::QV_CHANNEL_NUMBER_SCHEME_ZERO;
constexpr int kOne = lib::QV_CHANNEL_NUMBER_SCHEME_ONE;

TEST(MockSerialClassification, ThirdCharacterFromTheEndPicksModelLastPicksScheme) {
  struct Case {
    const char* serial;
    const char* internalModel;
    const char* publicModel;
    int scheme;
  };
  const Case cases[] = {
      {"abx09", kSprint, kSprint, kOne},    // a letter where the model mark goes, a 9 for the scheme
      {"2000c0", kSprint, kSprint, kZero},  // only the third from the end counts
      {"0012c0", kSummitL, kSummit, kZero},   {"zz1x7", kSummitS, kSummit, kOne},
      {"1x0", kSummitS, kSummit, kZero},       // exactly three characters
      {"1\u20ac0", kSummitS, kSummit, kZero},  // characters, not bytes: the euro sign is one
      {"\u00e910", kSprint, kSprint, kZero},  {"a1b\u20ac", kSummitS, kSummit, kOne},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serial);
    MockProfile p = classifySerial(c.serial);
    EXPECT_EQ(p.internalModel, c.internalModel);
    EXPECT_EQ(p.publicModel, c.publicModel);
    EXPECT_EQ(p.scheme, c.scheme);
  }
}

TEST(MockSerialClassification, FewerThanThreeCharactersIsRefused) {
  for (const char* serial : {"", "1", "10", "\u20ac\u20ac"}) {
    SCOPED_TRACE(serial);
    EXPECT_THROW(classifySerial(serial), ValueError);
  }
}

TEST(MockSerialClassification, ReplayProfileMatchesWhatTheVirtualEntryAssumes) {
  MockProfile p = virtualProfile();
  EXPECT_EQ(p.publicModel, "Quolvar Virtual");
  EXPECT_EQ(p.scheme, kOne);
  EXPECT_EQ(p.channelList(), (std::vector<int>{-8, -7, -6, -5, -4, -3, -2, -1, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(p.psPerClock, 1000);
  EXPECT_EQ(p.dacRange, (std::vector<double>{-2.5, 2.5}));
}

}  // namespace
}  // namespace qv::mock
