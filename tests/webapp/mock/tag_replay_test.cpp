// The simulated replay instrument: files played through the tag measurements on the replay's
// thread, the sample files' physics, refused files, and the replay's controls.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>

#include "core/number_list.hpp"
#include "tests/support/photon_hdf5_write.hpp"
#include "webapp/mock/mock_virtual_instrument.hpp"
#include "webapp/mock/quolvar_mock.hpp"

namespace qv::mock {
namespace {

namespace fs = std::filesystem;
using qv::testing::PhotonFile;
using qv::testing::writePhotonFile;

const fs::path kSamples = QV_SAMPLES_DIR;

Value byName(lib::Measurement& m, std::string_view name) {
  return plainValue(m.api().invoke(m, name, Call{}));
}
Value dataOf(lib::Measurement& m) { return plainValue(m.getData()); }

// Every tag the replay hands on, as it hands them.
class Recorder : public TagMeasurement {
 public:
  explicit Recorder(TagReplay& replay) : replay_(replay) { replay_.attach(*this); }
  ~Recorder() override { replay_.detach(*this); }
  std::vector<std::pair<std::int64_t, int>> seen() const {
    const auto held = replay_.lock();
    return seen_;
  }

 protected:
  void process(std::span<const Tag> tags) override {
    for (const Tag& t : tags) seen_.push_back({t.time, t.channel});
  }
  void reset() override { seen_.clear(); }

 private:
  TagReplay& replay_;
  std::vector<std::pair<std::int64_t, int>> seen_;
};

class ReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("qv-replay-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder);
    instrument.setReplaySpeed(-1);
    for (int c : instrument.getChannelList()) instrument.setDeadtime(c, 0);  // as the virtual entry does
  }
  void TearDown() override { fs::remove_all(folder); }

  std::unique_ptr<lib::Measurement> make(const char* cls, std::vector<Value> args) {
    return (*library.findMeasurementClass(cls))(instrument, Call{std::move(args), Value::object()});
  }
  fs::path file(const char* name, const PhotonFile& content) {
    const fs::path path = folder / name;
    writePhotonFile(path, content);
    return path;
  }
  void playToEnd(const fs::path& path, std::int64_t begin = 0, std::int64_t duration = -1) {
    const std::int64_t id = instrument.replay(path.string(), begin, duration, true);
    ASSERT_TRUE(instrument.waitForCompletion(id, -1));
    ASSERT_EQ(instrument.getReplayError(), "");
  }

  fs::path folder;
  MockLibrary library;
  MockQuolvarVirtual instrument;
};

TEST_F(ReplayTest, TheAntibunchingSampleShowsADipAtZeroDelay) {
  auto correlation = make("Correlation", {1, 2, 2000, 201});  // ±201 ns in 2 ns bins
  playToEnd(kSamples / "antibunching.h5");
  const Value g2 = byName(*correlation, "getDataNormalized");
  ASSERT_EQ(g2.size(), 201u);
  const double zero = g2[100].get<double>();
  double far = 0;
  for (std::size_t i : {0, 1, 2, 3, 4, 196, 197, 198, 199, 200}) far += g2[i].get<double>() / 10;
  EXPECT_LT(zero, 0.3);
  EXPECT_NEAR(far, 1.0, 0.15);  // uncorrelated far from zero: the normalisation is right
}

// A·exp(−t/τ) + C by least squares over τ (a fine scan) with A and C solved exactly for each τ,
// each bin weighted by its Poisson variance.
double fittedDecayNs(const std::vector<double>& t, const std::vector<double>& y) {
  double best = 0, bestChi2 = INFINITY;
  for (double tau = 1.0; tau <= 6.0; tau += 0.001) {
    double s[6] = {};  // Σw e², Σw e, Σw, Σw e y, Σw y, Σw y² for the normal equations
    for (std::size_t i = 0; i < t.size(); ++i) {
      const double w = 1 / std::max(y[i], 1.0), e = std::exp(-t[i] / tau);
      s[0] += w * e * e, s[1] += w * e, s[2] += w, s[3] += w * e * y[i], s[4] += w * y[i],
          s[5] += w * y[i] * y[i];
    }
    const double det = s[0] * s[2] - s[1] * s[1];
    const double a = (s[3] * s[2] - s[1] * s[4]) / det, c = (s[0] * s[4] - s[1] * s[3]) / det;
    const double chi2 = s[5] - 2 * a * s[3] - 2 * c * s[4] + a * a * s[0] + 2 * a * c * s[1] + c * c * s[2];
    if (chi2 < bestChi2) bestChi2 = chi2, best = tau;
  }
  return best;
}

TEST_F(ReplayTest, TheDecaySampleFitsAThreeNanosecondLifetime) {
  auto histogram = make("Histogram", {1, 3, 100, 125});  // 12.5 ns, one laser period
  playToEnd(kSamples / "fluorescence-decay.h5");
  const Value counts = dataOf(*histogram);
  std::vector<double> t, y;
  for (std::size_t i = 5; i < 100; ++i) {  // from 0.5 ns, past the laser pulse's jitter
    t.push_back(static_cast<double>(i) * 0.1);
    y.push_back(counts[i].get<double>());
  }
  EXPECT_NEAR(fittedDecayNs(t, y), 3.0, 0.3);
  EXPECT_GT(counts[5].get<double>(), 10 * counts[110].get<double>());  // a decay, not noise
}

TEST_F(ReplayTest, DelaysDeadTimesUnitsAndRangesActOnTheReplayedTags) {
  using Seen = std::vector<std::pair<std::int64_t, int>>;
  const PhotonFile plain{{50, 1050, 1550, 5050, 150, 5150, 7000}, {0, 0, 0, 0, 1, 1, 9}};
  struct Case {
    const char* name;
    PhotonFile content;
    int channel;
    std::int64_t delay, deadtime, begin, duration;
    Seen expected;
  };
  PhotonFile sorted = plain;
  // Timestamps come sorted in a Photon-HDF5 file; detector 9 has no channel.
  sorted.timestamps = {50, 150, 1050, 1550, 5050, 5150, 7000};
  sorted.detectors = {0, 1, 0, 0, 0, 1, 9};
  PhotonFile nanoseconds = sorted;
  nanoseconds.unit = 1e-9;
  const std::vector<Case> cases = {
      {"as recorded, from the first tag",
       sorted,
       1,
       0,
       0,
       0,
       -1,
       {{0, 1}, {100, 2}, {1000, 1}, {1500, 1}, {5000, 1}, {5100, 2}}},
      {"a negative delay moves a channel ahead",
       sorted,
       2,
       -1200,
       0,
       0,
       -1,
       {{-1100, 2}, {0, 1}, {1000, 1}, {1500, 1}, {3900, 2}, {5000, 1}}},
      {"a dead time drops tags closer than it, not those at it",
       sorted,
       1,
       0,
       1000,
       0,
       -1,
       {{0, 1}, {100, 2}, {1000, 1}, {5000, 1}, {5100, 2}}},
      {"another unit",
       nanoseconds,
       1,
       0,
       0,
       0,
       -1,
       {{0, 1}, {100'000, 2}, {1'000'000, 1}, {1'500'000, 1}, {5'000'000, 1}, {5'100'000, 2}}},
      {"begin and duration cut the file", sorted, 1, 0, 0, 1000, 4000, {{0, 1}, {500, 1}}},
  };
  for (const Case& c : cases) {
    instrument.reset();
    instrument.setReplaySpeed(-1);
    for (int ch : {1, 2}) {
      instrument.setInputDelay(ch, ch == c.channel ? c.delay : 0);
      instrument.setDeadtime(ch, ch == c.channel ? c.deadtime : 0);
    }
    Recorder recorder(*instrument.tagReplay());
    playToEnd(file("case.h5", c.content), c.begin, c.duration);
    EXPECT_EQ(recorder.seen(), c.expected) << c.name;
  }
  (void)plain;
}

TEST_F(ReplayTest, QueuedFilesFollowOneAnotherOnOneTimeLine) {
  const fs::path a = file("a.h5", {{0, 700}, {0, 0}}), b = file("b.h5", {{0, 10}, {1, 1}});
  Recorder recorder(*instrument.tagReplay());
  instrument.setReplaySpeed(0.000'001);  // hold the first file long enough to see the queue
  instrument.replay(a.string(), 0, 1'000'000, true);
  const std::int64_t second = instrument.replay(b.string(), 0, -1, true);
  EXPECT_EQ(instrument.getReplayQueue(), (std::vector<std::string>{a.string(), b.string()}));
  instrument.setReplaySpeed(-1);
  ASSERT_TRUE(instrument.waitForCompletion(0, -1));
  EXPECT_TRUE(instrument.waitForCompletion(second, 0));
  // a ends with its last tag, before its duration; b's first tag comes then.
  EXPECT_EQ(recorder.seen(),
            (std::vector<std::pair<std::int64_t, int>>{{0, 1}, {700, 1}, {700, 2}, {710, 2}}));
  EXPECT_EQ(instrument.getReplayTime(), 710);
  EXPECT_TRUE(instrument.getReplayQueue().empty());
}

TEST_F(ReplayTest, WaitForCompletionReturnsWhenTheFileEndsInRealTime) {
  // 300 ms of tags played at speed 1.
  const fs::path path = file("slow.h5", {{0, 100'000'000'000, 300'000'000'000}, {0, 0, 0}});
  auto countrate = make("Countrate", {Value::array({1})});
  instrument.setReplaySpeed(1);
  const auto started = std::chrono::steady_clock::now();
  const std::int64_t id = instrument.replay(path.string(), 0, -1, true);
  EXPECT_FALSE(instrument.waitForCompletion(id, 0));
  EXPECT_TRUE(instrument.waitForCompletion(id, -1));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250));
  EXPECT_EQ(instrument.getReplayTime(), 300'000'000'000);
  EXPECT_DOUBLE_EQ(dataOf(*countrate)[0].get<double>(), 3 / 0.3);
  EXPECT_THROW(instrument.waitForCompletion(id + 1, 0), ValueError);
  EXPECT_TRUE(instrument.waitForCompletion(id, std::numeric_limits<std::int64_t>::max()));
}

TEST_F(ReplayTest, StopEndsTheReplayAndResetStartsTheTimeOver) {
  const fs::path path = file("long.h5", {{0, 1'000'000'000'000}, {0, 0}});  // 1 s
  auto countrate = make("Countrate", {Value::array({1})});
  instrument.setReplaySpeed(1);
  const std::int64_t id = instrument.replay(path.string(), 0, -1, true);
  instrument.replay(path.string(), 0, -1, true);
  instrument.stop();
  EXPECT_TRUE(instrument.waitForCompletion(0, 0));
  EXPECT_TRUE(instrument.waitForCompletion(id, 0));
  EXPECT_TRUE(instrument.getReplayQueue().empty());
  EXPECT_LT(instrument.getReplayTime(), 1'000'000'000'000);
  instrument.reset();
  EXPECT_EQ(instrument.getReplayTime(), 0);
  EXPECT_EQ(instrument.getReplaySpeed(), 1);
  EXPECT_EQ(byName(*countrate, "getCaptureDuration"), 0);
}

TEST_F(ReplayTest, AFileGoingBackInTimeEndsItsReplayWithTheReason) {
  const fs::path path = file("back.h5", {{0, 500, 400, 900}, {0, 0, 0, 0}});
  Recorder recorder(*instrument.tagReplay());
  const std::int64_t id = instrument.replay(path.string(), 0, -1, true);
  ASSERT_TRUE(instrument.waitForCompletion(id, -1));
  EXPECT_EQ(instrument.getReplayError(), path.string() + ": the timestamps go back in time");
  EXPECT_LT(recorder.seen().size(), 3u);         // nothing from the step back on
  playToEnd(file("fine.h5", {{0, 1}, {0, 0}}));  // the next replay plays and clears the reason
}

TEST_F(ReplayTest, RefusedFilesSayWhy) {
  const fs::path text = folder / "notes.txt";
  std::ofstream(text) << "timestamps,detectors\n1,0\n";
  const fs::path truncated = folder / "truncated.h5";
  fs::copy_file(kSamples / "antibunching.h5", truncated);
  fs::resize_file(truncated, fs::file_size(truncated) / 2);
  PhotonFile noDetectors{{1, 2}, {0, 0}};
  noDetectors.withDetectors = false;
  PhotonFile noUnit{{1, 2}, {0, 0}};
  noUnit.withUnit = false;
  PhotonFile zeroUnit{{1, 2}, {0, 0}};
  zeroUnit.unit = 0;
  const hid_t foreign = H5Fcreate((folder / "foreign.h5").c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  H5Gclose(H5Gcreate2(foreign, "recording", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
  H5Fclose(foreign);
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {folder / "missing.h5", "no such file"},
      {text, "not an HDF5 file"},
      {truncated, "truncated or damaged"},
      {folder / "foreign.h5", "not a Photon-HDF5 file (no /photon_data/timestamps)"},
      {file("nodet.h5", noDetectors), "not a Photon-HDF5 file (no /photon_data/detectors)"},
      {file("nounit.h5", noUnit), "no /photon_data/timestamps_specs/timestamps_unit"},
      {file("zerounit.h5", zeroUnit), "timestamps_unit is not a positive number of seconds"},
      {file("uneven.h5", {{1, 2, 3}, {0, 0}}), "timestamps and detectors differ in length"},
  };
  for (const auto& [path, reason] : cases) {
    try {
      instrument.replay(path.string(), 0, -1, true);
      ADD_FAILURE() << path << " was accepted";
    } catch (const ValueError& e) {
      EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(instrument.getReplayQueue().empty());
}

TEST_F(ReplayTest, MeasurementsOnTheReplayComputeFromTagsAndCheckTheirChannels) {
  auto counter = make("Counter", {Value::array({1, 2}), 1000, 3});
  EXPECT_EQ(counter->className(), "Counter");
  playToEnd(file("few.h5", {{0, 10, 1500, 2500, 3000}, {0, 0, 1, 0, 0}}));
  EXPECT_EQ(dataOf(*counter), Value::parse("[[2, 0, 1], [0, 1, 0]]"));
  EXPECT_EQ(byName(*counter, "getIndex"), Value::parse("[0, 1000, 2000]"));
  const std::vector<std::pair<const char*, std::vector<Value>>> badChannels = {
      {"Countrate", {Value::array({1, 9})}},
      {"Scope", {Value::array({1}), 9}},
      {"Correlation", {1, 9}},
      {"Histogram", {9}}};
  for (const auto& [cls, args] : badChannels) {
    try {
      make(cls, args);
      ADD_FAILURE() << cls << " took channel 9";
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), "Channel 9 was not found!!");
    }
  }
  // Sizes that fit one by one but not together are refused before anything is allocated.
  EXPECT_THROW(make("TimeDifferences", {1, 2, 3, 4, 1000, 1'000'000, 1'000'000}), ValueError);
  EXPECT_THROW(make("Counter", {Value::array({1, 2, 3, 4, 5}), 1000, 1'000'000}), ValueError);
  EXPECT_THROW(make("Correlation", {1, 2, std::numeric_limits<std::int64_t>::max() / 2, 3}), ValueError);
  // The fixed simulated instruments keep their generated classes.
  auto fixed = library.createQuolvar("0000c0", lib::Resolution::Standard);
  auto generated = (*library.findMeasurementClass("Correlation"))(*fixed, Call{{1}, Value::object()});
  EXPECT_EQ(dataOf(*generated).size(), 1000u);
}

TEST_F(ReplayTest, TheSamplesAreListedByName) {
  const Value samples = replaySamplesIn(kSamples);
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0]["name"], "antibunching");
  EXPECT_EQ(samples[1]["name"], "fluorescence-decay");
  EXPECT_EQ(samples[1]["file"], (kSamples / "fluorescence-decay.h5").string());
  EXPECT_EQ(replaySamplesIn(folder / "none"), Value::array());
}

}  // namespace
}  // namespace qv::mock
