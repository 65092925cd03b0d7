// What a recording says about how it was taken, read back as other programs read it: NeXus
// viewers (silx) find the default plot of every recordable class with its axes and units, a
// setting changed while recording is a further description with the frame it holds from, CSV
// names its columns and carries the description, and recordings end by themselves after a
// duration or a number of frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "core/pyhelpers.hpp"
#include "tests/e2e/recording_fixture.hpp"

namespace qv::e2e {
namespace {

using namespace recording_fixture;

// Prints, per file, what silx takes as the default plot; exit 77 when silx is absent.
constexpr const char* kSilxReader = R"(import sys, json
try:
    import h5py
    from silx.io.nxdata import get_default
except ImportError:
    sys.exit(77)
def text(v):
    return v.decode() if isinstance(v, bytes) else (None if v is None else str(v))
out = {}
for path in sys.argv[2:]:
    with h5py.File(path, "r") as f:
        nx = get_default(f)
        out[path] = None if nx is None else {
            "signal": nx.signal.name, "signal_units": text(nx.signal.attrs.get("units")),
            "axes": [None if a is None else a.name for a in nx.axes],
            "axes_units": [None if a is None else text(a.attrs.get("units")) for a in nx.axes]}
with open(sys.argv[1], "w") as f:
    json.dump(out, f)
)";

class RecordingDescription : public Recording {
 protected:
  Value waitEnded(const std::string& id) {
    return waitFor(id, [](const Value& s) { return s["active"] == false; });
  }
};

TEST_F(RecordingDescription, NeXusViewersFindTheDefaultPlotOfEveryRecordableClass) {
  start();
  struct Case {
    const char* cls;
    const char* args;
    const char* unit;
    bool indexAxis;  // the last axis is the bins' index
  };
  const Case cases[] = {
      {"Countrate", "[[1, 2]]", "counts/s", false},
      {"Counter", "[[1, 2], 1000000, 5]", "counts", true},
      {"Histogram", "[1, 2, 10, 8]", "counts", true},
      {"Correlation", "[1, 2, 10, 8]", "counts", true},
      {"CountBetweenMarkers", "[1, 2, -134217728, 8]", "counts", true},
      // The simulation's data of these two are longer than their index: no index axis then.
      {"TimeDifferences", "[1, 2, -134217728, -134217728, 10, 8, 2]", "counts", false},
      {"Flim", "[1, 2, 3, 10, 8, 2]", "counts", false},
  };
  std::vector<std::string> files;
  for (const auto& c : cases) {
    const std::string id = create(c.cls, Value::parse(c.args));
    files.push_back((data() / call(route(id), "startRecording", Value::array(),
                                   {{"interval", 0.1}, {"frames", 2}})["file"]
                                  .get<std::string>())
                        .string());
    EXPECT_EQ(waitEnded(id)["endReason"], "frames") << c.cls;
    closedFile(files.back(), id);  // the writer has closed it (and let go of its lock)
  }
  const fs::path script = tree_.dir() / "silx_reader.py", answer = tree_.dir() / "silx.json";
  std::ofstream(script) << kSilxReader;
  std::string command = "/usr/bin/python3 '" + script.string() + "' '" + answer.string() + "'";
  for (const auto& file : files) command += " '" + file + "'";
  const int status = std::system(command.c_str());
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "silx is not installed (python3-silx)";
  ASSERT_EQ(status, 0) << command;
  const Value found = parseJson(readFile(answer));
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(cases[i].cls);
    const Value& plot = found[files[i]];
    ASSERT_TRUE(plot.is_object()) << toWire(found);
    EXPECT_EQ(plot["signal"], "/entry/data/data");
    EXPECT_EQ(plot["signal_units"], cases[i].unit);
    EXPECT_EQ(plot["axes"][0], "/entry/data/time");
    EXPECT_EQ(plot["axes_units"][0], "s");
    if (cases[i].indexAxis) {
      EXPECT_EQ(plot["axes"].back(), "/entry/data/index");
      EXPECT_EQ(plot["axes_units"].back(), "ps");
    }
  }
}

TEST_F(RecordingDescription, ADelayChangedWhileRecordingIsASecondDescriptionFromItsFrame) {
  start();
  const std::string id = create("Histogram", Value::array({1, 2, 10, 64}));
  for (const char* format : {"hdf5", "csv"}) {
    SCOPED_TRACE(format);
    call("/rpc/1002c1", "setChannelSettings",
         Value::array({Value::parse(R"({"channels": [{"channelNumber": 2, "inputDelay": 0}]})")}));
    const std::string file =
        call(route(id), "startRecording", Value::array(), {{"interval", 0.1}, {"format", format}})["file"];
    waitFrames(id, 3);
    call("/rpc/1002c1", "setChannelSettings",
         Value::array({Value::parse(R"({"channels": [{"channelNumber": 2, "inputDelay": 2500}]})")}));
    const std::int64_t before = status(id)["frames"];
    waitFrames(id, before + 3);
    call(route(id), "stopRecording");
    waitEnded(id);
    if (std::string(format) == "hdf5") {
      const fs::path path = data() / file;
      const auto back = closedFile(path, id);
      EXPECT_EQ(testing::readHdf5Numbers(path, "entry/snapshots/snapshot_0/channels/channel_2/delay"),
                std::vector<double>{0});
      EXPECT_EQ(testing::readHdf5Numbers(path, "entry/snapshots/snapshot_1/channels/channel_2/delay"),
                std::vector<double>{2500});
      EXPECT_EQ(testing::readHdf5Text(path, "entry/snapshots/snapshot_1/channels/channel_2/delay", "units"),
                "ps");
      const hid_t h5 = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
      const hid_t attr = H5Aopen_by_name(h5, "entry/snapshots/snapshot_1", "frame", H5P_DEFAULT, H5P_DEFAULT);
      double frame = -1;
      H5Aread(attr, H5T_NATIVE_DOUBLE, &frame);
      H5Aclose(attr);
      H5Fclose(h5);
      EXPECT_GE(frame, 3);
      EXPECT_LE(frame, static_cast<double>(before + 1)) << "from the first frame read after the change";
      EXPECT_LT(frame, static_cast<double>(back.time.size()));
    } else {
      std::string text;
      waitFor(id, [&](const Value&) {
        text = readFile(data() / file);
        return text.find("# snapshot from frame ") != std::string::npos;
      });
      const auto at = text.find("# snapshot from frame ");
      const std::int64_t frame = std::stoll(text.substr(at + 22));
      EXPECT_GE(frame, 3);
      EXPECT_LE(frame, before + 1);
      const Value changed =
          parseJson(text.substr(text.find(": ", at) + 2, text.find('\n', at) - text.find(": ", at) - 2));
      const auto& channels = changed["channels"];
      const auto two =
          std::find_if(channels.begin(), channels.end(), [](const Value& c) { return c["channel"] == 2; });
      ASSERT_NE(two, channels.end()) << toWire(changed);
      EXPECT_EQ((*two)["delay"], Value::parse(R"({"value": 2500, "unit": "ps"})")) << toWire(changed);
      // Frames before the line are rows of their own: as many as the frame number says.
      const std::string head = text.substr(0, at);
      const auto names = head.find("time (s),");
      EXPECT_EQ(std::count(head.begin() + names, head.end(), '\n') - 1, frame);
    }
  }
}

TEST_F(RecordingDescription, CsvCarriesTheDescriptionAndNamesItsColumnsByChannel) {
  start();
  call("/rpc/1002c1", "setChannelSettings",
       Value::array(
           {Value::parse(R"({"channels": [{"channelNumber": 2, "name": "laser", "inputDelay": 2500}]})")}));
  const std::string id = create("Countrate", Value::parse("[[1, 2, -1]]"));
  call(route(id), "setComments", Value::array({"sample B"}));
  const std::string file = call(route(id), "startRecording", Value::array(),
                                {{"interval", 0.1}, {"format", "csv"}, {"frames", 3}})["file"];
  waitEnded(id);
  const std::string text = readFile(data() / file);
  for (const std::string line : {
           "# measurement.class: Countrate\n",
           "# measurement.comments: sample B\n",
           "# channel 2.name: laser\n",
           "# channel 2.delay: 2500 ps\n",
           "# channel 2.trigger_level: ",
           "# channel -1.falling_edge: true\n",
           "# instrument.serial: 1002c1\n",
           "# server_run_id: ",
           "\ntime (s),1 \u2191 (counts/s),laser (2) \u2191 (counts/s),-1 \u2193 (counts/s)\n0.000000,",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  // The times are seconds from the start with six decimals, never float noise.
  const auto rows = text.substr(text.find("(counts/s)\n") + 11);
  for (std::size_t at = 0; at < rows.size(); at = rows.find('\n', at) + 1) {
    const std::string time = rows.substr(at, rows.find(',', at) - at);
    EXPECT_EQ(time.size() - time.find('.'), 7u) << time;
  }
}

TEST_F(RecordingDescription, RecordingsEndByThemselvesAfterADurationOrANumberOfFrames) {
  start();
  const std::string id = create("Histogram", Value::array({1, 2, 10, 64}));
  struct Case {
    Value kwargs;
    const char* reason;
    double seconds;      // the duration it ran for, at least
    std::size_t frames;  // at most: no read after its end (exactly, for a frame limit)
  };
  const Case cases[] = {
      {{{"interval", 0.2}, {"duration", "0.01 min"}}, "duration", 0.6, 4},
      {{{"interval", "100 ms"}, {"duration", 0.5}}, "duration", 0.5, 5},
      {{{"interval", 0.1}, {"frames", 4}}, "frames", 0.3, 4},
      {{{"interval", 0.1}, {"frames", 1}}, "frames", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(toWire(c.kwargs));
    const auto began = std::chrono::steady_clock::now();
    const Value started = call(route(id), "startRecording", Value::array(), c.kwargs);
    const Value ended = waitEnded(id);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_EQ(ended["endReason"], c.reason);
    EXPECT_EQ(ended["lastError"], nullptr);
    EXPECT_GE(took, c.seconds - 0.05) << "never before its end";
    const auto back = closedFile(data() / started["file"].get<std::string>(), id);
    if (std::string(c.reason) == "frames") {
      EXPECT_EQ(back.time.size(), c.frames);
    } else {
      EXPECT_LE(back.time.size(), c.frames);
      EXPECT_GE(back.time.size(), 1u);
      EXPECT_DOUBLE_EQ(ended["duration"].get<double>(), c.seconds);
    }
  }
  EXPECT_EQ(call(route(id), "startRecording", Value::array(), {{"duration", "2 h"}})["duration"], 7200.0);
  EXPECT_EQ(call(route(id), "stopRecording")["endReason"], "stopped");
}

}  // namespace
}  // namespace qv::e2e
