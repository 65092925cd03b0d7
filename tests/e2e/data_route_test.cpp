// /data/ as a stranger on the network reaches it: recordings only, from a folder of their own.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/json_wire.hpp"
#include "tests/e2e/app_process.hpp"

namespace qv::e2e {
namespace {

namespace fs = std::filesystem;

void plant(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

TEST(DataRoute, ServesRecordingsOnly) {
  AppTree tree;
  const fs::path data = tree.dir() / "QuolvarData";
  plant(data / "2026-12-18" / "Counter_1.csv", "# class: Counter\n1,2\n");
  plant(data / "2026-12-18" / "Histogram_2.h5", "HDF-bytes");
  plant(data / "2026-12-18" / "Histogram_3.h5", "");  // a recording that never wrote
  plant(data / "2026-12-18" / ".hidden.csv", "secret");
  plant(data / "2026-12-18" / "notes.txt", "secret");
  plant(data / "2026-12-18" / "id_ed25519", "secret");
  plant(data / ".ssh" / "id_ed25519", "secret");
  plant(data / ".ssh" / "keys.csv", "secret");
  AppProcess app(tree);
  const std::pair<std::string, int> cases[] = {
      {"/data/2026-12-18/Counter_1.csv", 200},
      {"/data/2026-12-18/Histogram_2.h5", 200},
      {"/data/2026-12-18/.hidden.csv", 403},
      {"/data/2026-12-18/notes.txt", 403},
      {"/data/2026-12-18/id_ed25519", 403},
      {"/data/.ssh/id_ed25519", 403},
      {"/data/.ssh/keys.csv", 403},
      {"/data/%2essh/keys.csv", 403},
      {"/data/2026-12-18/missing.csv", 404},
  };
  for (const auto& [target, status] : cases) {
    const auto reply = app.call("GET", target);
    EXPECT_EQ(reply.status, status) << target;
    EXPECT_EQ(reply.body.find("secret"), std::string::npos) << target;
  }
  Value listed = parseJson(app.call("GET", "/data/").body);
  std::vector<std::string> names;
  for (const auto& entry : listed) names.push_back(entry["file"]);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"2026-12-18/Counter_1.csv", "2026-12-18/Histogram_2.h5"}));
}

// Downloads resume (curl -C -) and carry the file's date; a file grows while it records.
TEST(DataRoute, ARangeOfTheFileWhenAsked) {
  AppTree tree;
  const fs::path file = tree.dir() / "QuolvarData" / "2026-12-18" / "Counter_1.csv";
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>('a' + i % 26);
  plant(file, bytes);
  AppProcess app(tree);
  const std::string target = "/data/2026-12-18/Counter_1.csv";
  const auto whole = app.call("GET", target);
  ASSERT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, bytes);
  ASSERT_NE(whole.header("last-modified"), nullptr);
  ASSERT_NE(whole.header("etag"), nullptr);
  EXPECT_EQ(*whole.header("accept-ranges"), "bytes");
  const std::string etag = *whole.header("etag");
  struct Case {
    Headers headers;
    int status;
    std::string body, contentRange;  // contentRange "": none
  };
  const Case cases[] = {
      {{{"Range", "bytes=0-9"}}, 206, bytes.substr(0, 10), "bytes 0-9/1000"},
      {{{"Range", "bytes=990-"}}, 206, bytes.substr(990), "bytes 990-999/1000"},
      {{{"Range", "bytes=-5"}}, 206, bytes.substr(995), "bytes 995-999/1000"},
      {{{"Range", "bytes=995-2000"}}, 206, bytes.substr(995), "bytes 995-999/1000"},
      {{{"Range", "bytes=1000-"}}, 416, "", "bytes */1000"},
      {{{"Range", "bytes=5-1"}}, 200, bytes, ""},
      {{{"Range", "bytes=0-1,5-6"}}, 200, bytes, ""},
      {{{"Range", "lines=0-1"}}, 200, bytes, ""},
      {{{"Range", "bytes=10-19"}, {"If-Range", etag}}, 206, bytes.substr(10, 10), "bytes 10-19/1000"},
      {{{"Range", "bytes=10-19"}, {"If-Range", "\"another\""}}, 200, bytes, ""},
      {{{"Range", "bytes=10-19"}, {"If-Range", "Thu, 01 Jan 1970 00:00:00 GMT"}}, 200, bytes, ""},
      {{{"If-Modified-Since", *whole.header("last-modified")}}, 304, "", ""},
      {{{"If-None-Match", etag}}, 304, "", ""},
      {{{"If-None-Match", "\"another\""}}, 200, bytes, ""},
  };
  for (const auto& c : cases) {
    const auto reply = app.call("GET", target, "", c.headers);
    const std::string what = c.headers[0].first + ": " + c.headers[0].second;
    EXPECT_EQ(reply.status, c.status) << what;
    if (c.status != 416) {
      EXPECT_EQ(reply.body, c.body) << what;
    }
    const std::string* range = reply.header("content-range");
    EXPECT_EQ(range ? *range : "", c.contentRange) << what;
  }
  // A file still being written is served as far as it is written.
  std::ofstream(file, std::ios::app) << "more";
  EXPECT_EQ(app.call("GET", target).body, bytes + "more");
}

// Files are not read whole: one larger than any answer held in memory is served, a range of it
// at once.
TEST(DataRoute, AFileOfAnySizeIsServed) {
  AppTree tree;
  const fs::path file = tree.dir() / "QuolvarData" / "2026-12-18" / "Histogram_1.h5";
  plant(file, "");
  fs::resize_file(file, 300u << 20);  // sparse: no disk needed
  std::ofstream(file, std::ios::in | std::ios::out | std::ios::binary | std::ios::ate) << "last";
  AppProcess app(tree);
  const auto reply = app.call("GET", "/data/2026-12-18/Histogram_1.h5", "", {{"Range", "bytes=-4"}});
  EXPECT_EQ(reply.status, 206) << reply.body;
  EXPECT_EQ(reply.body, "last");
}

TEST(DataRoute, TheHomeFolderOrAFolderHoldingItIsRefusedAtStart) {
  AppTree tree;
  const std::string home = tree.dir().string();
  for (const std::string& folder : {home, home + "/.", tree.dir().parent_path().string(), std::string("/")}) {
    const RunResult r =
        runApp(tree, {"-p", std::to_string(freePort()), "--mock", "--data-folder", folder, "server"});
    EXPECT_EQ(r.status, 1) << folder;
    EXPECT_NE(r.err.find("is the home folder or holds it"), std::string::npos) << folder << r.err;
    EXPECT_EQ(r.out.find("Host running on"), std::string::npos) << folder;
  }
  AppProcess own(tree, {"--mock", "--data-folder", home + "/lab-data"});
  EXPECT_EQ(own.call("GET", "/data/").body, "[]");
}

}  // namespace
}  // namespace qv::e2e
