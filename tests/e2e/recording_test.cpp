// Recording measurements to files on the server, as a browser or a script drives it: frames
// while the measurement runs, a pause while it is stopped, files that stay readable when the
// recording stops, the measurement goes, the disk is full or the server is killed, and downloads
// that never leave the data folder.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "core/json_wire.hpp"
#include "core/pyhelpers.hpp"
#include "tests/e2e/app_process.hpp"
#include "tests/e2e/recording_fixture.hpp"
#include "tests/support/hdf5_read.hpp"

namespace qv::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace recording_fixture;

TEST_F(Recording, FramesWhileRunningPausedWhileStoppedThenDownloaded) {
  start();
  const std::string id = create("Histogram", Value::array({1, 2, 10, 64}));
  const Value started =
      call(route(id), "startRecording", Value::array(), {{"interval", 0.1}, {"name", "run one"}});
  EXPECT_EQ(started["active"], true);
  const std::string file = started["file"];
  EXPECT_EQ(fs::path(file).filename().string().rfind("run-one_", 0), 0u) << file;
  EXPECT_EQ(call("/rpc/", "scanQuolvar", Value::array({true}))[0]["measurements"][0]["recording"], true);
  EXPECT_EQ(call(route(id), "getSettings")["recording"], true);

  waitFrames(id, 3);
  call(route(id), "stop");
  const Value paused = waitFor(id, [](const Value& s) { return s["paused"] == true; });
  // While paused no frame is added (three intervals and more).
  const auto until = std::chrono::steady_clock::now() + 400ms;
  while (std::chrono::steady_clock::now() < until) {
    EXPECT_LE(status(id)["frames"], paused["frames"].get<std::int64_t>() + 1) << "at most the read under way";
    std::this_thread::sleep_for(50ms);
  }
  const std::int64_t pausedFrames = status(id)["frames"];
  call(route(id), "start");
  waitFrames(id, pausedFrames + 3);
  const Value stopped = call(route(id), "stopRecording");
  EXPECT_EQ(stopped["active"], false);
  EXPECT_EQ(stopped["lastError"], nullptr);

  const auto back = closedFile(data() / file, id);
  const Value last = status(id);
  ASSERT_EQ(back.shape.size(), 2u);
  EXPECT_EQ(back.shape[0], last["frames"].get<std::size_t>());
  EXPECT_EQ(back.shape[1], 64u);
  EXPECT_EQ(back.index.size(), 64u);
  EXPECT_EQ(back.attributes.at("class"), "Histogram");
  EXPECT_EQ(back.attributes.at("serial"), "1002c1");
  EXPECT_EQ(back.attributes.at("started"), started["started"]);
  EXPECT_EQ(parseJson(back.attributes.at("init_settings")), call(route(id), "getInitSettings"));
  EXPECT_FALSE(back.attributes.at("model").empty());
  for (std::size_t i = 1; i < back.time.size(); ++i) EXPECT_GT(back.time[i], back.time[i - 1]);
  EXPECT_EQ(back.time.front(), 0);
  EXPECT_GE(back.time.back(), 0.1 * (back.time.size() - 1) - 1e-6) << "no faster than the interval";

  const auto download = app_->call("GET", "/data/" + file);
  EXPECT_EQ(download.status, 200);
  EXPECT_EQ(download.body, readFile(data() / file));
  const Value listed = parseJson(app_->call("GET", "/data/").body);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["file"], file);
  EXPECT_EQ(listed[0]["bytes"], download.body.size());

  const Value again =
      call(route(id), "startRecording", Value::array(), {{"interval", 0.1}, {"name", "run one"}});
  EXPECT_NE(again["file"], file) << "a second recording never reuses a name";
  EXPECT_EQ(again["frames"], 0);
}

TEST_F(Recording, RefusalsSayWhatIsWrong) {
  start();
  const std::string id = create("Histogram", Value::array({1, 2, 10, 64}));
  const std::string scope = create("Scope", Value::parse("[[1, 2], 1, 1000000, 1, 50]"));
  struct Case {
    std::string id;
    Value kwargs;
    std::string text;
  };
  const Case cases[] = {
      {id, {{"interval", 0.05}}, "ValueError: The recording interval must be at least 0.1 seconds, not 0.05"},
      {id,
       {{"interval", 1e308}},
       "ValueError: The recording interval must be at most 86400 seconds (a day), not 1e+308"},
      {id,
       {{"interval", "soon"}},
       "ValueError: The recording interval must be a number of seconds or a time with a unit (20 s, 30 min, "
       "1.5 h), "
       "not soon"},
      {id, {{"interval", "2 parsecs"}}, "ValueError: The recording interval must be a number of seconds"},
      {id,
       {{"interval", "1 ms"}},
       "ValueError: The recording interval must be at least 0.1 seconds, not 0.001"},
      {id, {{"duration", "-1 h"}}, "ValueError: The recording duration must be a number of seconds"},
      {id, {{"duration", 0}}, "ValueError: The recording duration must be more than 0 seconds, not 0.0"},
      {id, {{"frames", 0}}, "ValueError: The recording's number of frames must be at least 1, not 0"},
      {id, {{"frames", 1.5}}, "TypeError"},
      {id, {{"format", "xlsx"}}, "ValueError: Recording format must be 'hdf5' or 'csv', not 'xlsx'"},
      {id, {{"every", 1}}, "TypeError"},
      {scope, Value::object(),
       "ValueError: Only data of a fixed shape can be recorded: the step traces of Scope"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(toWire(c.kwargs));
    const std::string body = refusal(route(c.id), "startRecording", c.kwargs);
    EXPECT_NE(body.find(c.text), std::string::npos) << body;
  }
  EXPECT_EQ(status(scope)["active"], false);
  call(route(id), "startRecording");
  EXPECT_NE(refusal(route(id), "startRecording", Value::object()).find("is already recording to"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(data()) && std::distance(fs::recursive_directory_iterator(data()), {}) > 2)
      << "refused recordings leave no files";
}

TEST_F(Recording, DownloadsNeverLeaveTheDataFolder) {
  start();
  const std::string id = create("Histogram", Value::array({1, 2, 10, 64}));
  const std::string file = call(route(id), "startRecording")["file"];
  fs::create_symlink(tree_.dir() / "outside.txt", data() / "link.csv");
  const std::string targets[] = {
      "/data/../outside.txt",
      "/data/%2e%2e/outside.txt",
      "/data/..%2foutside.txt",
      "/data/%2fetc%2fpasswd",
      "/data/link.csv",
      "/data/" + file + "/../../../outside.txt",
      "/data/%2e%2e%2f%2e%2e%2fwww2/secret.txt",
  };
  for (const auto& target : targets) {
    const auto reply = app_->call("GET", target);
    EXPECT_TRUE(reply.status == 403 || reply.status == 404) << target << " " << reply.status;
    EXPECT_EQ(reply.body.find("secret"), std::string::npos) << target;
  }
  EXPECT_EQ(app_->call("GET", "/data/" + file).status, 200);
}

TEST_F(Recording, RemovingTheMeasurementOrFreeingTheInstrumentClosesTheFile) {
  // The data folder from the settings file ("~/" is the home folder).
  std::ofstream(tree_.dir() / ".quolvar.conf") << "[server]\ndata-folder = ~/elsewhere\n";
  start();
  const fs::path folder = tree_.dir() / "elsewhere";
  const std::string hist = create("Histogram", Value::array({1, 2, 10, 64}));
  const std::string counter = create("Counter", Value::parse("[[1, 2], 1000000, 50]"));
  const std::string h5 = call(route(hist), "startRecording", Value::array(), {{"interval", 0.1}})["file"];
  const std::string csv =
      call(route(counter), "startRecording", Value::array(), {{"interval", 0.1}, {"format", "csv"}})["file"];
  waitFrames(hist, 3);
  waitFrames(counter, 3);
  call("/rpc/", "removeMeasurementById", Value::array({hist}));
  call("/rpc/", "deleteQuolvar", Value::array({"1002c1"}));
  EXPECT_EQ(status(hist), nullptr) << "the measurement is gone";

  // Closed: no frame is added any more, both files are whole.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::size_t rows = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    try {
      rows = testing::readHdf5Recording(folder / h5).time.size();
      break;
    } catch (const std::exception&) {
      std::this_thread::sleep_for(20ms);  // polling interval
    }
  }
  EXPECT_GE(rows, 3u);
  const std::string text = readFile(folder / csv);
  EXPECT_NE(text.find("# class: Counter\n"), std::string::npos);
  EXPECT_NE(text.find("# shape: [2, 50]\ntime (s),1 \u2191 @ 0 ps (counts),1 \u2191 @ 1000000 ps (counts),"),
            std::string::npos);
  const auto lines = std::count(text.begin(), text.end(), '\n');
  EXPECT_GE(lines, 12 + 2 + 3) << "description, shape, names and at least three frames";
  EXPECT_EQ(text.back(), '\n') << "whole rows only";
  EXPECT_FALSE(fs::exists(tree_.dir() / "QuolvarData"));
}

TEST_F(Recording, TheStopRequestEndsTheServerWhileAReadIsStillAMinuteAway) {
  start();
  const std::string id = create("Histogram", Value::array({1, 2, 10, 64}));
  const std::string file = call(route(id), "startRecording", Value::array(), {{"interval", 60}})["file"];
  EXPECT_EQ(app_->call("DELETE", "/").status, 200);
  EXPECT_EQ(app_->waitExit(10s), 0) << "the recording's next read must not hold the loop";
  const auto back = testing::readHdf5Recording(data() / file);
  EXPECT_EQ(back.time.size(), 1u) << "the first frame, written and closed";
}

TEST_F(Recording, AKilledServerLeavesEveryFrameButTheLast) {
  start();
  const std::string id = create("Histogram", Value::array({1, 2, 10, 64}));
  const std::string file = call(route(id), "startRecording", Value::array(), {{"interval", 0.1}})["file"];
  const std::int64_t seen = waitFrames(id, 5)["frames"];
  app_->kill();
  const auto back = testing::readHdf5Recording(data() / file);
  EXPECT_GE(static_cast<std::int64_t>(back.time.size()), seen);
  EXPECT_EQ(back.shape[0], back.time.size());
  EXPECT_EQ(back.attributes.at("class"), "Histogram");
}

// A server whose files may not grow past `bytes`, recording to tree/limited: a file-size limit
// stands for the full disk, writes past it fail as they would on one.
class LimitedRecording : public Recording {
 protected:
  fs::path startLimited(rlim_t bytes) {
    rlimit before{};
    ::getrlimit(RLIMIT_FSIZE, &before);
    rlimit limited = before;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
    const fs::path folder = tree_.dir() / "limited";
    start({"--mock", "--data-folder", folder.string(), "--min-free-space", "0"});
    ::setrlimit(RLIMIT_FSIZE, &before);
    return folder;
  }
};

TEST_F(LimitedRecording, AFullDiskStopsTheRecordingAndKeepsTheFileReadable) {
  const fs::path folder = startLimited(3u << 20);

  const std::string id = create("Histogram", Value::array({1, 2, 10, 10000}));
  const std::string file = call(route(id), "startRecording", Value::array(), {{"interval", 0.1}})["file"];
  const Value ended = waitFor(
      id, [](const Value& s) { return s["active"] == false; }, 30s);
  EXPECT_NE(textOf(ended["lastError"]).find("File too large"), std::string::npos) << toWire(ended);
  const auto back = closedFile(folder / file, id);
  EXPECT_EQ(back.time.size(), status(id)["frames"].get<std::size_t>());
  EXPECT_GE(back.time.size(), 10u);
  EXPECT_EQ(back.shape[1], 10000u);
}

TEST_F(LimitedRecording, ARecordingWhoseFirstWriteFailsLeavesNoFile) {
  // Too small a limit for the first frame: the file was created, and nothing is in it.
  const fs::path folder = startLimited(256u << 10);

  const std::string id = create("Histogram", Value::array({1, 2, 10, 100000}));
  for (const char* format : {"hdf5", "csv"}) {
    SCOPED_TRACE(format);
    const std::string file = call(route(id), "startRecording", Value::array(), {{"format", format}})["file"];
    const Value ended = waitFor(id, [](const Value& s) { return s["active"] == false; });
    EXPECT_EQ(ended["frames"], 0);
    EXPECT_NE(textOf(ended["lastError"]).find("(no frame was written; the file was removed)"),
              std::string::npos)
        << toWire(ended);
    EXPECT_FALSE(fs::exists(folder / file));
  }
}

}  // namespace
}  // namespace qv::e2e
