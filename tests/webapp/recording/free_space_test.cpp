// The free space a recording leaves: the setting's text, and the floor against a real file system.
#include "webapp/recording/free_space.hpp"

#include <gtest/gtest.h>

#include "core/errors.hpp"

namespace qv::rec {
namespace {

TEST(FreeSpaceFloor, SizesAndSharesReadAsOneRule) {
  struct Case {
    const char* text;
    std::uint64_t bytes;
    double percent;
  };
  const Case cases[] = {
      {"2GB", 2'000'000'000, 0},
      {"500 MB", 500'000'000, 0},
      {"1.5g", 1'500'000'000, 0},
      {"4GiB", 4ull << 30, 0},
      {"0", 0, 0},
      {" 10% ", 0, 10},
      {"123", 123, 0},
      {"64kb", 64'000, 0},
      {"100%", 0, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const FreeSpaceFloor floor = freeSpaceFloorFromText(c.text);
    EXPECT_EQ(floor.bytes, c.bytes);
    EXPECT_EQ(floor.percent, c.percent);
  }
  for (const char* refused : {"", "lots", "-1GB", "5 parsecs", "101%", "nan", "inf", "1e30", "GB"}) {
    SCOPED_TRACE(refused);
    EXPECT_THROW(freeSpaceFloorFromText(refused), ValueError);
  }
  const FreeSpaceFloor defaults;
  EXPECT_EQ(defaults.bytes, 1'000'000'000u);
  EXPECT_EQ(defaults.percent, 5);
}

TEST(FreeSpaceFloor, TheLargerOfBytesAndShareCounts) {
  // Every file system has less than an exabyte free, and more than nothing.
  EXPECT_FALSE(belowFreeSpaceFloor("/", {0, 0}));
  const auto tooMuch = belowFreeSpaceFloor("/", {1'000'000'000'000'000'000, 0});
  ASSERT_TRUE(tooMuch);
  EXPECT_NE(tooMuch->find("below the floor of 1000.0 PB"), std::string::npos) << *tooMuch;
  EXPECT_TRUE(belowFreeSpaceFloor("/", {0, 100.0})) << "all of it is never free";
  EXPECT_FALSE(belowFreeSpaceFloor("/no/such/folder", {1'000'000'000'000'000'000, 0})) << "not known";
  EXPECT_EQ(sizeText(999), "999 B");
  EXPECT_EQ(sizeText(3'100'000), "3.1 MB");
}

}  // namespace
}  // namespace qv::rec
