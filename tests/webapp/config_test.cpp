#include "webapp/config.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

namespace qv::web {
namespace {

// A private HOME for each test.
class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qv-home-XXXXXX";
    home_ = mkdtemp(pattern);
    setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(home_); }

  std::string fileText() const {
    std::stringstream text;
    text << std::ifstream(home_ / ".quolvar.conf").rdbuf();
    return text.str();
  }
  void writeFile(const std::string& text) const { std::ofstream(home_ / ".quolvar.conf") << text; }

  std::filesystem::path home_;
};

TEST_F(SettingsFile, FirstStartWritesTheDefaults) {
  EXPECT_EQ(get().getPort(), 50120);
  EXPECT_EQ(fileText(), "[server]\ndefault-port = 50120\ndemo-mode = False\ndebug = False\n\n");
}

TEST_F(SettingsFile, ExistingFileIsReadNeverRewrittenAndIgnored) {
  const std::string text = "[server]\nDefault-Port = 9000\n\n[other]\nkey: value\n  continued\n";
  writeFile(text);
  const QVConfig config = get();
  EXPECT_EQ(config.getPort(), 50120);
  ASSERT_NE(config.get("server", "default-port"), nullptr);
  EXPECT_EQ(*config.get("server", "DEFAULT-PORT"), "9000");
  EXPECT_EQ(*config.get("other", "key"), "value\ncontinued");
  EXPECT_EQ(fileText(), text);
}

TEST_F(SettingsFile, MalformedFilesStopWithTheReadersError) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::string path = (home_ / ".quolvar.conf").string();
  const std::vector<Case> cases = {
      {"port = 1\n[server]\n",
       "File contains no section headers.\nfile: '" + path + "', line: 1\n'port = 1\\n'"},
      {"[server]\n[server]\n",
       "While reading from '" + path + "' [line  2]: section 'server' already exists"},
      {"[server]\ndebug = 1\nDEBUG = 2\n",
       "While reading from '" + path + "' [line  3]: option 'debug' in section 'server' already exists"},
      {"[server]\njunk\n", "Source contains parsing errors: '" + path + "'\n\t[line  2]: 'junk\\n'"},
  };
  for (const auto& c : cases) {
    writeFile(c.text);
    try {
      get();
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const IniError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace qv::web
