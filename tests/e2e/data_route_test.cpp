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
