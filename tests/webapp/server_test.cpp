#include "webapp/server.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "core/errors.hpp"
#include "library/loader.hpp"
#include "tests/support/log_capture.hpp"
#include "webapp/db/qvdb.hpp"
#include "webapp/mock/quolvar_mock.hpp"

namespace {

std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(Logo, EightFramedLinesOfSeventyCharacters) {
  const auto logo = qv::web::LOGO;
  ASSERT_TRUE(logo.starts_with("\n")) << "an empty line first";
  ASSERT_TRUE(logo.ends_with("=\n\n")) << "an empty line last";
  const auto all = lines(logo);
  ASSERT_EQ(all.size(), 10u);
  EXPECT_EQ(all.front(), "");
  EXPECT_EQ(all.back(), "");
  const std::vector<std::string> framed(all.begin() + 1, all.end() - 1);
  const std::string full(70, '=');
  EXPECT_EQ(framed[0], full);
  EXPECT_EQ(framed[7], full);
  for (std::size_t i = 1; i <= 6; ++i) {
    const auto& line = framed[i];
    const std::size_t run = 7 - i;  // 6, 5, 4, 3, 2, 1
    ASSERT_EQ(line.size(), 70u) << line;
    EXPECT_EQ(line.substr(0, run), std::string(run, '=')) << line;
    EXPECT_NE(line[run], '=') << line;
    EXPECT_EQ(line.substr(70 - run), std::string(run, '=')) << line;
    EXPECT_NE(line[69 - run], '=') << line;
    for (char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << line;
  }
  EXPECT_TRUE(framed[6].ends_with("Web Application =")) << framed[6];
  // The name is drawn on the lines between: they hold more than blanks.
  for (std::size_t i = 1; i <= 5; ++i) EXPECT_NE(framed[i].find_first_not_of(" =", 6), std::string::npos);
}

TEST(ServerLibrary, MockingGivesTheRegistryTheSimulatedLibraryElseTheInstrumentLibrary) {
  qv::testing::LogCapture log;
  qv::web::Server mocked(0, true);
  EXPECT_EQ(&mocked.getDB().importQuolvar(), &qv::mock::mockLibrary());
  EXPECT_TRUE(log.has("DEBUG:db:Mocking mode on...")) << log.text();
  qv::web::Server plain(0, false);
  EXPECT_EQ(&plain.getDB().importQuolvar(), &qv::lib::instrumentLibrary());
  EXPECT_NE(&plain.getDB().importQuolvar(), &qv::mock::mockLibrary());
}

TEST(Port, TextOrNumberWithDefault) {
  struct Case {
    std::string text;
    int port;
  };
  const Case cases[] = {{"", 50120}, {"0", 50120}, {"9000", 9000}, {" 9000 ", 9000}, {"65535", 65535}};
  for (const auto& c : cases) EXPECT_EQ(qv::web::portFromText(c.text), c.port) << c.text;
  for (const char* bad : {"abc", "90.0", "-1", "65536"})
    EXPECT_THROW(qv::web::portFromText(bad), qv::ValueError) << bad;
  EXPECT_EQ(qv::web::Server::getFullPath(9000), "http://" + qv::web::getHostname() + ":9000");
}

TEST(Port, StopAndProbeTakeThePortAsGiven) {
  EXPECT_EQ(qv::web::portNumber(" 0 "), 0);
  EXPECT_EQ(qv::web::portNumber("9000"), 9000);
  for (const char* bad : {"", " ", "abc", "-1", "65536"})
    EXPECT_THROW(qv::web::portNumber(bad), qv::ValueError) << bad;
  // Port 0 is nobody's: neither the default port's server nor any other is asked to stop.
  EXPECT_THROW(qv::web::stop(std::string_view("0")), qv::ConnectionError);
  EXPECT_FALSE(qv::web::isRunning(std::string_view("0")));
  EXPECT_THROW(qv::web::stop(std::string_view("")), qv::ValueError);
}

}  // namespace
