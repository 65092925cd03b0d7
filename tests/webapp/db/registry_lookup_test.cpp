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
  QVDB db;
  for (const auto& c : cases) {
    SCOPED_TRACE(textOf(c.serial));
    EXPECT_EQ(db.getQuolvarById(c.serial).id(), c.id);
  }
}

TEST_F(Lookup, UnknownSerialFailsWithItsText) {
  QVDB db;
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
  QVDB db;
  EXPECT_FALSE(db.quolvarExists("1c"));
  EXPECT_TRUE(db.quolvarExists("1000c1"));
  EXPECT_EQ(db.getQuolvarsDict(), Value::parse(R"([{"id": "0001c0"}, {"id": "1000c1"}])"));
}

TEST_F(Lookup, ListsAreSharedByEveryRegistryObject) {
  QVDB first;
  addQuolvar("0001c0");
  EXPECT_EQ(first.getQuolvars().size(), 1u);
  EXPECT_EQ(&first.getQuolvars(), &QVDB().getQuolvars());
}

TEST_F(Lookup, MeasurementsByIdTextAndByInstrument) {
  addMeasurement("42", "0001c0");
  addMeasurement("7", "0001c0x");
  addMeasurement("8", "0001c0");
  QVDB db;
  ASSERT_NE(db.getMeasurementById(42), nullptr);
  EXPECT_EQ(db.getMeasurementById(42)->id(), "42");
  EXPECT_EQ(db.getMeasurementById("7")->id(), "7");
  EXPECT_EQ(db.getMeasurementById("4"), nullptr);  // equality, not containment
  EXPECT_TRUE(db.measurementExists(8));
  EXPECT_FALSE(db.measurementExists("9"));

  std::vector<std::string> ids;
  for (auto* m : db.getMeasurementsByQuolvarId("0001c0")) ids.push_back(m->id());
  EXPECT_EQ(ids, (std::vector<std::string>{"42", "8"}));
}

TEST_F(Lookup, ObjectResultsHaveNoJsonFormByName) {
  addQuolvar("0001c0");
  QVDB db;
  EXPECT_THROW(callByName(db, "getQuolvarById", {"0001c0"}), NotSerializable);
  EXPECT_THROW(callByName(db, "getQuolvars"), NotSerializable);
  EXPECT_EQ(callByName(db, "getMeasurementById", {"1"}), Value());
  EXPECT_EQ(callByName(db, "quolvarExists", {"0001c0"}), true);
}

}  // namespace
}  // namespace qv::db::testing
