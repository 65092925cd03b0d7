#include "core/duration_text.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/errors.hpp"

namespace qv {
namespace {

TEST(DurationText, SecondsOrATimeWithAUnit) {
  struct Case {
    Value given;
    double seconds;
  };
  const Case cases[] = {
      {20, 20},        {0.5, 0.5},     {"20", 20},       {"20 s", 20}, {" 30 min ", 1800},
      {"1.5 h", 5400}, {"1.5h", 5400}, {"250 ms", 0.25}, {"2 sec", 2}, {0, 0},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(durationSeconds(c.given, "duration"), c.seconds) << c.given.dump();
  for (const Value& refused :
       {Value("soon"), Value("5 parsecs"), Value("-1 h"), Value(-2), Value("inf"), Value("nan s"),
        Value(true), Value(nullptr), Value::array({1}), Value("0x10"), Value("1 hour"), Value("")}) {
    try {
      durationSeconds(refused, "recording duration");
      ADD_FAILURE() << refused.dump();
    } catch (const ValueError& e) {
      EXPECT_EQ(
          std::string(e.what()).rfind("The recording duration must be a number of seconds or a time", 0), 0u)
          << e.what();
    }
  }
}

}  // namespace
}  // namespace qv
