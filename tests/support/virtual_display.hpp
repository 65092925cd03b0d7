#pragma once
// A display for the window tests. Where Xvfb is installed each test process starts one of its
// own (no window ever opens on a person's screen, and tests run in parallel never overlap);
// elsewhere the session's DISPLAY serves. With neither, window tests are skipped with the reason,
// except in CI (CI set), where they fail: CI must be able to make a display.
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qv::testing {

class VirtualDisplay {
 public:
  // The display's name, also set as DISPLAY for this process; nullopt when none could be made.
  static const std::optional<std::string>& name();
  // Why there is none.
  static const std::string& reason();
};

}  // namespace qv::testing

#define QV_REQUIRE_DISPLAY()                                                                      \
  do {                                                                                            \
    if (!::qv::testing::VirtualDisplay::name()) {                                                 \
      if (std::getenv("CI")) FAIL() << ::qv::testing::VirtualDisplay::reason();                   \
      GTEST_SKIP() << "no display for window tests: " << ::qv::testing::VirtualDisplay::reason(); \
    }                                                                                             \
  } while (false)
