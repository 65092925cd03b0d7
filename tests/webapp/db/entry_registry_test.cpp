// Instrument entry: its link to the registry, its measurements, and the option helpers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "entry_fakes.hpp"
#include "fake_measurement.hpp"
#include "library/loader.hpp"
#include "webapp/db/measurement_entry.hpp"
#include "webapp/db/quolvar_entry.hpp"
#include "webapp/db/qvdb.hpp"
#include "webapp/mock/quolvar_mock.hpp"

namespace qv::db::testing {
namespace {

class EntryRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { lib::setInstrumentLibrary(&mock::mockLibrary()); }
  void TearDown() override {
    db_.getMeasurements().clear();
    lib::setInstrumentLibrary(nullptr);
  }
  QVDB db_{mock::mockLibrary()};  // the registry's lists belong to the class; this object only reaches them
};

TEST_F(EntryRegistryTest, WithoutARegistryThereAreNoMeasurementsAndGetDBFails) {
  QuolvarEntry entry(mock::mockLibrary(), RecordingInstrument::small());
  LogCapture log;
  EXPECT_EQ(errorOf([&] { entry.getDB(); }).second, "This QuolvarEntry is not associated with any database");
  EXPECT_TRUE(log.has("INFO:QuolvarEntry:This QuolvarEntry is not associated with any database"))
      << log.text();
  EXPECT_TRUE(entry.getMeasurements().empty());
  EXPECT_EQ(entry.getSettings()["measurements"], Value::array());
}

TEST_F(EntryRegistryTest, MeasurementsOfThisInstrumentAreListedAndCountedByClass) {
  QuolvarEntry entry(mock::mockLibrary(), RecordingInstrument::small("REC0000001"));
  entry.setDB(&db_);
  EXPECT_EQ(&entry.getDB(), &db_);
  FakeMeasurements measurements{mock::mockLibrary()};
  measurements.add("1", "REC0000001", "Histogram");
  measurements.add("2", "OTHER00001", "Histogram");
  measurements.add("3", "REC0000001", "Countrate");
  measurements.add("4", "REC0000001", "Histogram");

  ASSERT_EQ(entry.getMeasurements().size(), 3u);
  EXPECT_EQ(FakeMeasurements::labelOf(*entry.getMeasurements()[1]), "3");
  EXPECT_EQ(entry.getCountPyClassName(), Value::parse(R"({"Histogram": 2, "Countrate": 1})"));
  const Value elements = entry.getSettings()["measurements"];
  ASSERT_EQ(elements.size(), 3u);
  const Value& element = elements[1];
  EXPECT_EQ(element["id"], measurements.entry("3").id());
  EXPECT_EQ(element["qvId"], "REC0000001");
  EXPECT_EQ(element["read_settings"], Value::parse(R"({"name": "Countrate"})"));
  EXPECT_EQ(element["extra_settings"], Value::array());  // a Countrate made without display settings
  EXPECT_EQ(element["settings"], Value::parse(R"({"running": true, "name": " Countrate ", "comments": ""})"));
}

Value options(const std::string& name, const std::string& comments) {
  return Value::array({Value{{"pyVarName", "binwidth"}, {"value", 10}},
                       Value{{"pyVarName", "name"}, {"value", name}},
                       Value{{"pyVarName", "comments"}, {"value", comments}}});
}

TEST(EntryOptions, SettingLookupsFindTheFirstOptionOrNameTheMissingOne) {
  QuolvarEntry entry(mock::mockLibrary(), RecordingInstrument::small());
  const Value list = options("Histogram", "");
  EXPECT_EQ(entry.getSettingIndex("name", list), 1);
  EXPECT_EQ(entry.getSettingByPyVarName("binwidth", list)["value"], 10);
  EXPECT_EQ(errorOf([&] { entry.getSettingIndex("n_bins", list); }).second,
            "Setting with PyVarName n_bins has not been found by getSettingIndex()");
  EXPECT_EQ(errorOf([&] { entry.getSettingByPyVarName("n_bins", list); }).second,
            "Setting with PyVarName n_bins has not been found by getSettingByPyVarName()");
}

TEST(EntryOptions, BindFromExtraTakesOverNameAndCommentsOnlyForADefaultName) {
  QuolvarEntry entry(mock::mockLibrary(), RecordingInstrument::small());
  struct Case {
    const char* entryName;
    const char* className;
    bool takenOver;
  };
  const Case cases[] = {
      {"Count Between Markers", "CountBetweenMarkers", true},
      {"Histogram ", "Histogram", true},
      {"Histogram 2", "Histogram", false},
      {"My run", "Histogram", false},
  };
  const Value extra = options("Saved name", "saved comments");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entryName);
    const Value bound = entry.bindFromExtra(options(c.entryName, "fresh"), extra, c.className);
    EXPECT_EQ(bound, c.takenOver ? options("Saved name", "saved comments") : options(c.entryName, "fresh"));
  }
}

}  // namespace
}  // namespace qv::db::testing
