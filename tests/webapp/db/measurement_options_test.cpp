// The measurement option table: supported classes, their options in order, accessor names.
#include "webapp/db/measurement_options.hpp"

#include <gtest/gtest.h>

#include "entry_fakes.hpp"

namespace qv::db::testing {
namespace {

std::vector<std::string> namesOf(const MeasurementOptions& options) {
  std::vector<std::string> out;
  for (const auto& option : options) out.push_back(option.getName());
  return out;
}

TEST(MeasurementOptions, EveryClassListsItsOptionsInOrder) {
  using Names = std::vector<std::string>;
  const std::pair<const char*, Names> table[] = {
      {"Countrate", {"running", "name", "comments"}},
      {"Counter", {"index", "ifDataNormalized", "hasLogYAxis", "name", "comments", "running"}},
      {"CountBetweenMarkers", {"ready", "hasLogYAxis", "name", "comments", "index", "running"}},
      {"TimeDifferences", {"index", "name", "comments", "counts", "ready", "running"}},
      {"Histogram", {"index", "hasLogYAxis", "name", "comments", "running"}},
      {"Correlation", {"index", "ifDataNormalized", "hasLogYAxis", "name", "comments", "running"}},
      {"Flim", {"index", "name", "comments", "running"}},
      {"StartStop", {"counts", "name", "comments", "running"}},
      {"Scope", {"toggleStacking", "name", "comments", "ready", "running"}},
      {"HistogramLogBins",
       {"binEdges", "ifDataNormalizedCountsPerPs", "ifDataNormalizedG2", "hasLogYAxis", "name", "comments",
        "running"}},
      {"Histogram2D", {"index", "index_1", "index_2", "name", "comments", "running"}},
  };
  for (const auto& [className, names] : table) {
    SCOPED_TRACE(className);
    EXPECT_TRUE(isSupportedMeasurementClass(className));
    const MeasurementOptions options = getMeasurementOptions(className);
    EXPECT_EQ(namesOf(options), names);
    for (const auto& option : options) {
      // Only the entry's own seven options can be written.
      const bool entryOwn = option.getName() == "name" || option.getName() == "comments" ||
                            option.getName().starts_with("ifDataNormalized") ||
                            option.getName() == "hasLogYAxis" || option.getName() == "toggleStacking";
      EXPECT_EQ(option.hasSetter(), entryOwn) << option.getName();
      EXPECT_TRUE(option.hasGetter());
    }
  }
}

TEST(MeasurementOptions, UnsupportedClassNamesAreRefused) {
  for (const char* name : {"counter", "Coincidences", "", "Histogram "}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(isSupportedMeasurementClass(name));
    EXPECT_EQ(errorOf([&] { getMeasurementOptions(name); }),
              std::make_pair(std::string("RuntimeError"),
                             std::string("pyClassName must be a valid Quolvar measurement class name")));
  }
}

TEST(MeasurementOptions, AccessorNamesFollowTheOptionOrItsExplicitName) {
  struct Case {
    const char* className;
    const char* option;
    const char* getter;
    const char* setter;
  };
  const Case cases[] = {
      {"Countrate", "running", "isRunning", "setRunning"},
      {"HistogramLogBins", "binEdges", "getBinEdges", "setBinEdges"},
      {"Scope", "ready", "ready", "setReady"},
      {"Counter", "hasLogYAxis", "getHasLogYAxis", "setHasLogYAxis"},
      {"Histogram2D", "index_1", "getIndex_1", "setIndex_1"},
      {"Scope", "toggleStacking", "getToggleStacking", "setToggleStacking"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    for (const auto& option : getMeasurementOptions(c.className)) {
      if (option.getName() != c.option) continue;
      EXPECT_EQ(option.getGetter(), c.getter);
      EXPECT_EQ(option.getSetter(), c.setter);
      EXPECT_EQ(option.getXetter("get"), c.getter);
    }
  }
  EXPECT_EQ(PropertyParameter("trigger", std::nullopt, true, true, false).getGetter(), "gettrigger");
}

TEST(MeasurementOptions, OnlyGetAndSetAreModes) {
  const PropertyParameter name("name");
  const PropertyParameter running = getMeasurementOptions("Countrate")[0];
  EXPECT_TRUE(name.hasXetter("set"));
  EXPECT_FALSE(running.hasXetter("set"));
  EXPECT_FALSE(name.hasXetter("put"));
  EXPECT_EQ(errorOf([&] { name.getXetter("put"); }).second, "Mode argument must be either 'get' or 'set'");
  EXPECT_EQ(callByName(const_cast<PropertyParameter&>(running), "getGetter"), "isRunning");
}

}  // namespace
}  // namespace qv::db::testing
