#include "webapp/ini_file.hpp"

#include <gtest/gtest.h>

namespace qv::web {
namespace {

TEST(IniFile, AValueOfSeveralLinesIsWrittenSoThatItReadsBackTheSame) {
  IniFile file;
  file.read("[a]\nk = x\n  [b]\n  y = 1\n", "test");
  ASSERT_EQ(file.sections().size(), 1u);
  EXPECT_EQ(*file.get("a", "k"), "x\n[b]\ny = 1");
  EXPECT_EQ(file.write(), "[a]\nk = x\n\t[b]\n\ty = 1\n\n");
  IniFile again;
  again.read(file.write(), "written");
  EXPECT_EQ(again.sections(), file.sections());
}

}  // namespace
}  // namespace qv::web
