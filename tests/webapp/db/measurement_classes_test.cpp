// The table of measurement classes: the lists the entry answers by name come from it, and the
// front-end's table of the same classes agrees with it on the display traits.
#include "webapp/db/measurement_classes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "core/value.hpp"
#include "webapp/db/measurement_entry.hpp"

namespace qv::db::testing {
namespace {

using Names = std::vector<std::string>;

TEST(MeasurementClasses, ByNameListsOfFlaggedClassesComeFromTheTable) {
  EXPECT_EQ(MeasurementEntry::getMeasurementsWithIfDataNormalized(), (Names{"Correlation", "Counter"}));
  EXPECT_EQ(MeasurementEntry::getMeasurementsWithLogYAxis(),
            (Names{"Correlation", "CountBetweenMarkers", "Counter", "Histogram", "HistogramLogBins"}));
  // A class outside the table has no traits.
  const MeasurementClass& unknown = measurementTraits("Coincidences");
  EXPECT_TRUE(unknown.options.empty());
  EXPECT_EQ(unknown.normalization, Normalization::None);
  EXPECT_FALSE(unknown.logAxis || unknown.stacking);
  EXPECT_EQ(unknown.readOut, ReadOut::Library);
}

std::string normalizationName(Normalization n) {
  switch (n) {
    case Normalization::OnOff:
      return "onoff";
    case Normalization::ThreeWay:
      return "threeway";
    case Normalization::None:
      break;
  }
  return "none";
}

// [className, normalization, log, stacking] per row of the front-end's table, as node reads it.
Value frontEndRows() {
  const std::string script = std::string("import {MEASUREMENT_CLASSES as t} from \"") + QV_WWW_JS +
                             "/measurement_classes.js\"; process.stdout.write(JSON.stringify(t.map(c => "
                             "[c.className, c.normalization ?? \"none\", !!c.log, !!c.stacking])));";
  const std::string command = std::string(QV_NODE) + " --input-type=module -e '" + script + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return nullptr;
  std::string out;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
  return Value::parse(out, nullptr, false);
}

TEST(MeasurementClasses, FrontEndTableAgreesOnClassesAndDisplayTraits) {
  if (std::string(QV_NODE).empty()) GTEST_SKIP() << "node is not installed";
  Value rows = frontEndRows();
  ASSERT_TRUE(rows.is_array()) << rows;
  std::sort(rows.begin(), rows.end());  // each table keeps its own order
  Value expected = Value::array();
  for (const MeasurementClass& row : measurementClasses())
    expected.push_back(
        Value::array({row.className, normalizationName(row.normalization), row.logAxis, row.stacking}));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(rows, expected);
}

}  // namespace
}  // namespace qv::db::testing
