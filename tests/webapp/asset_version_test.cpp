#include "webapp/asset_version.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace qv::web {
namespace {

namespace fs = std::filesystem;

TEST(AssetVersion, ChangesWithAnyFileAndOnlyThen) {
  const fs::path a = fs::temp_directory_path() / ("qv-assets-a-" + std::to_string(::getpid()));
  const fs::path b = fs::temp_directory_path() / ("qv-assets-b-" + std::to_string(::getpid()));
  fs::create_directories(a / "js");
  fs::create_directories(b);
  std::ofstream(a / "js" / "main.js") << "export {};\n";
  const std::string first = assetVersion(a);
  EXPECT_EQ(first.size(), 12u);
  EXPECT_EQ(assetVersion(a), first);
  // Another folder is worked out afresh; coming back to the first reads its files again.
  std::ofstream(a / "js" / "main.js", std::ios::app) << "// one more line\n";
  EXPECT_NE(assetVersion(b), first);
  const std::string second = assetVersion(a);
  EXPECT_NE(second, first);
  std::ofstream(a / "js" / "new.js") << "\n";
  assetVersion(b);
  EXPECT_NE(assetVersion(a), second);
  fs::remove_all(a);
  fs::remove_all(b);
}

TEST(AssetVersion, VersionedPathsSplitIntoVersionAndRest) {
  struct Case {
    std::string path;
    bool versioned;
    std::string version, rest;
  };
  const Case cases[] = {
      {"v/0123abcd/js/main.js", true, "0123abcd", "js/main.js"},
      {"v/x/", true, "x", ""},
      {"js/main.js", false, "", ""},
      {"v//js/main.js", false, "", ""},
      {"v/nothing-after", false, "", ""},
      {"vv/x/y", false, "", ""},
  };
  for (const auto& c : cases) {
    const auto split = splitVersionedPath(c.path);
    ASSERT_EQ(split.has_value(), c.versioned) << c.path;
    if (!split) continue;
    EXPECT_EQ(split->version, c.version) << c.path;
    EXPECT_EQ(split->rest, c.rest) << c.path;
  }
}

}  // namespace
}  // namespace qv::web
