#include <gtest/gtest.h>

#include "core/pyhelpers.hpp"
#include "registry_fakes.hpp"

namespace qv::db::testing {
namespace {

class Lookup : public RegistryTest {};

TEST_F(Lookup, QuolvarByIdPrefersExactIdThenFirstContainingId) {
  addQuolvar("0001c0");
  addQuolvar("1000c1");
  addQuolvar("12345");
  addQuolvar("2345");
  struct Case {
    Value serial;
    std::string id;
  };
  const Case cases[] = {
      {"1c", "0001c0"},                    // substring, first in registration order
      {"00c1", "1000c1"}, {"", "0001c0"},  // the empty text is in every id
      {"2345", "2345"},                    // exact id wins over the earlier "12345"
      {"234", "12345"},   {2345, "2345"},  // numbers are looked up by their text
  };
  QVDB db{library};
  for (const auto& c : cases) {
    SCOPED_TRACE(textOf(c.serial));
    EXPECT_EQ(db.getQuolvarById(c.serial).id(), c.id);
  }
}

TEST_F(Lookup, UnknownSerialFailsWithItsText) {
  QVDB db{library};
  for (const char* serial : {"", "9999"}) {
    try {
      db.getQuolvarById(serial);
      ADD_FAILURE() << "found an entry for '" << serial << "' in an empty registry";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("Quolvar with serial number '") + serial + "' could not be found");
    }
  }
  addQuolvar("0001c0");
  EXPECT_THROW(db.getQuolvarById("0002"), Error);
}

TEST_F(Lookup, ExistenceIsExactEquality) {
  addQuolvar("0001c0");
  addQuolvar("1000c1");
  QVDB db{library};
  EXPECT_FALSE(db.quolvarExists("1c"));
  EXPECT_TRUE(db.quolvarExists("1000c1"));
  EXPECT_EQ(db.getQuolvarsDict(), Value::parse(R"([{"id": "0001c0"}, {"id": "1000c1"}])"));
}

TEST_F(Lookup, NumbersAreComparedByTheirTextInEveryLookup) {
  addQuolvar("1234");
  addMeasurement("5", "1234");
  QVDB db{library};
  // By name, as the front-end or a script sends them.
  EXPECT_EQ(callByName(db, "quolvarExists", {1234}), true);
  EXPECT_EQ(callByName(db, "quolvarExists", {123}), false);
  EXPECT_EQ(db.getMeasurementsByQuolvarId(1234).size(), 1u);
  EXPECT_THROW(callByName(db, "removeQuolvarEntry", {123}), Error);
  EXPECT_EQ(callByName(db, "removeQuolvarEntry", {1234}), true);
  EXPECT_FALSE(db.quolvarExists("1234"));
}

TEST_F(Lookup, ListsAreSharedByEveryRegistryObject) {
  QVDB first{library};
  addQuolvar("0001c0");
  EXPECT_EQ(first.getQuolvars().size(), 1u);
  EXPECT_EQ(&first.getQuolvars(), &QVDB(library).getQuolvars());
}

TEST_F(Lookup, MeasurementsByIdTextAndByInstrument) {
  addMeasurement("a", "0001c0");
  addMeasurement("b", "0001c0x");
  addMeasurement("c", "0001c0");
  QVDB db{library};
  const std::string a = measurements.entry("a").id();
  const std::string b = measurements.entry("b").id();
  ASSERT_NE(db.getMeasurementById(std::stoll(a)), nullptr);
  EXPECT_EQ(db.getMeasurementById(std::stoll(a))->id(), a);
  EXPECT_EQ(db.getMeasurementById(b)->id(), b);
  EXPECT_EQ(db.getMeasurementById(b + "0"), nullptr);  // equality, not containment
  EXPECT_EQ(db.getMeasurementById(b.substr(0, b.size() - 1)), nullptr);
  EXPECT_TRUE(db.measurementExists(std::stoll(measurements.entry("c").id())));
  EXPECT_FALSE(db.measurementExists("x"));

  std::vector<std::string> labels;
  for (auto* m : db.getMeasurementsByQuolvarId("0001c0")) labels.push_back(FakeMeasurements::labelOf(*m));
  EXPECT_EQ(labels, (std::vector<std::string>{"a", "c"}));
}

TEST_F(Lookup, ObjectResultsHaveNoJsonFormByName) {
  addQuolvar("0001c0");
  QVDB db{library};
  EXPECT_THROW(callByName(db, "getQuolvarById", {"0001c0"}), NotSerializable);
  EXPECT_THROW(callByName(db, "getQuolvars"), NotSerializable);
  EXPECT_EQ(callByName(db, "getMeasurementById", {"1"}), Value());
  EXPECT_EQ(callByName(db, "quolvarExists", {"0001c0"}), true);
}

}  // namespace
}  // namespace qv::db::testing
