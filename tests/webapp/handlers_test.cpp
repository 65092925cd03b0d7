#include "webapp/handlers.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/errors.hpp"

namespace {

TEST(IndexTemplate, SubstitutesNamedValues) {
  const std::map<std::string, std::string, std::less<>> values = {{"LOGGING_LEVEL", "30"},
                                                                  {"DEMO_MODE", "false"}};
  struct Case {
    std::string text, rendered;
  };
  const Case cases[] = {
      {"level={{ LOGGING_LEVEL }};demo={{DEMO_MODE}}", "level=30;demo=false"},
      {"{{LOGGING_LEVEL}}{{  LOGGING_LEVEL  }}", "3030"},
      {"no placeholders", "no placeholders"},
      {"unclosed {{ DEMO_MODE", "unclosed {{ DEMO_MODE"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::web::renderTemplate(c.text, values), c.rendered) << c.text;
  EXPECT_THROW(qv::web::renderTemplate("{{ UNKNOWN }}", values), qv::KeyError);
}

// The stop request must end the server even when emptying the registry fails; the failure is
// still reported to the client.
TEST(StopRequest, StopsEvenWhenTheResetFails) {
  int stops = 0;
  auto stop = [&] { ++stops; };
  EXPECT_THROW(qv::web::stopAfterReset([] { throw qv::RuntimeError("instrument did not answer"); }, stop),
               qv::RuntimeError);
  EXPECT_EQ(stops, 1);

  std::vector<std::string> order;
  qv::web::stopAfterReset([&] { order.push_back("reset"); }, [&] { order.push_back("stop"); });
  EXPECT_EQ(order, (std::vector<std::string>{"reset", "stop"}));
}

}  // namespace
