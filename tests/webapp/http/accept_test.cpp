#include <gtest/gtest.h>

#include "webapp/http/message.hpp"

namespace qv::http {
namespace {

TEST(AcceptHeader, TheMostSpecificMatchingRangeGivesTheQuality) {
  struct Case {
    const char* accept;
    const char* type;
    bool named;
    double quality;
  };
  const Case cases[] = {
      {"application/cbor", "application/cbor", false, 1},
      {"application/cbor", "application/json", false, 0},
      {"Application/CBOR;q=0.5", "application/cbor", true, 0.5},
      {"text/html, application/*;q=0.3, */*;q=0.1", "application/json", false, 0.3},
      {"text/html, application/*;q=0.3, */*;q=0.1", "application/cbor", true, 0},
      {"*/*;q=0.2, application/json", "application/json", false, 1},  // order does not matter
      {"application/json ; charset=utf-8 ; q=0.7", "application/json", false, 0.7},
      {"application/cbor;q=0, */*", "application/cbor", false, 0},  // refused by name
      {"application/cbor;q=2", "application/cbor", false, 1},
      {"application/cbor-seq", "application/cbor", false, 0},
      {"", "application/json", false, 0},
      {" , ,", "application/json", false, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(acceptQuality(c.accept, c.type, c.named), c.quality) << c.accept;
}

}  // namespace
}  // namespace qv::http
