// Recording files as other programs read them: HDF5 through its C library, CSV as text; the
// frames of a reply, and file names that stay in their folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/errors.hpp"
#include "core/json_wire.hpp"
#include "core/number_list.hpp"
#include "tests/support/hdf5_read.hpp"
#include "webapp/recording/data_folder.hpp"
#include "webapp/recording/file_writer.hpp"
#include "webapp/recording/recording_file.hpp"

namespace qv::rec {
namespace {

namespace fs = std::filesystem;

class RecordingFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qv-recording-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static Frame frame(const char* json, double time) {
    Frame f = frameFromValue(parseJson(json));
    f.time = time;
    return f;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
};

TEST(Frames, RepliesBecomeRectangularNumbers) {
  struct Case {
    const char* json;
    std::vector<std::size_t> shape;
    std::vector<double> values;
    bool integral;
  };
  const Case cases[] = {
      {"[1, 2, 3]", {3}, {1, 2, 3}, true},
      {"[[1, 2.5], [3, 4]]", {2, 2}, {1, 2.5, 3, 4}, false},
      {"[true, false]", {2}, {1, 0}, true},
      {"7", {}, {7}, true},
      {"[]", {0}, {}, true},
      {"[18446744073709551615]", {1}, {18446744073709551615.0}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const Frame f = frameFromValue(Value::parse(c.json));
    EXPECT_EQ(f.shape, c.shape);
    EXPECT_EQ(f.values, c.values);
    EXPECT_EQ(f.integral, c.integral);
  }
  // Blocks of numbers, as the library's data arrive, alone or as rows.
  const double row[] = {0.5, 1.5};
  const std::int64_t counts[] = {3, 4};
  Frame rows = frameFromValue(Value::array({floatList(row), floatList(row)}));
  EXPECT_EQ(rows.shape, (std::vector<std::size_t>{2, 2}));
  EXPECT_EQ(rows.values, (std::vector<double>{0.5, 1.5, 0.5, 1.5}));
  EXPECT_FALSE(rows.integral);
  Frame block = frameFromValue(integerList(counts));
  EXPECT_EQ(block.shape, (std::vector<std::size_t>{2}));
  EXPECT_EQ(block.values, (std::vector<double>{3, 4}));
  EXPECT_TRUE(block.integral);
  EXPECT_THROW(frameFromValue(Value::array({floatList(row), integerList(std::span(counts, 1))})), ValueError);
  for (const char* refused : {"[[1, 2], [3]]", "[[1, 2], 3]", "[\"a\"]", "null", "[[[0, 1]], [[2]]]"}) {
    SCOPED_TRACE(refused);
    EXPECT_THROW(frameFromValue(Value::parse(refused)), ValueError);
  }
}

TEST_F(RecordingFiles, Hdf5HoldsEveryFrameTheTimeTheIndexAndTheDescription) {
  Metadata md;
  md.attributes = {{"class", "Histogram"}, {"init_settings", "[{\"value\": 1}]"}, {"name", "caf\xc3\xa9"}};
  md.index = frameFromValue(Value::parse("[0, 10, 20]"));
  md.snapshot = Value::parse(R"({"measurement": {"class": "Histogram", "comments": ""}})");
  const fs::path path = dir_ / "a.h5";
  auto file = openHdf5File(createNewFile(path), md, frame("[1, 2, 3]", 0));
  file->append(frame("[1, 2, 3]", 0));
  file->append(frame("[4, 5, 6]", 0.5));
  EXPECT_THROW(file->append(frame("[1, 2]", 1)), ValueError) << "a changed shape";
  EXPECT_THROW(file->append(frame("[1.5, 2, 3]", 1)), ValueError) << "fractions in a whole-number file";
  file->append(frame("[7, 8, 9]", 1.0));
  const auto before = file->bytes();
  EXPECT_GT(before, 0u);
  file->close();

  const auto back = testing::readHdf5Recording(path);
  EXPECT_EQ(back.shape, (std::vector<hsize_t>{3, 3}));
  EXPECT_EQ(back.data, (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_TRUE(back.integral);
  EXPECT_EQ(back.time, (std::vector<double>{0, 0.5, 1.0}));
  EXPECT_EQ(back.index, (std::vector<double>{0, 10, 20}));
  EXPECT_EQ(back.attributes.at("class"), "Histogram");
  EXPECT_EQ(back.attributes.at("init_settings"), "[{\"value\": 1}]");
  EXPECT_EQ(back.attributes.at("name"), "caf\xc3\xa9");
  EXPECT_THROW(testing::readHdf5Text(path, "entry/notes/data"), std::runtime_error)
      << "no comments, no notes";
  // The end time written on close aside, the space reserved ahead (a megabyte) is given back.
  EXPECT_LE(fs::file_size(path), before + (64u << 10)) << "the space reserved ahead is given back on close";
}

TEST_F(RecordingFiles, Hdf5FollowsNeXusAndKeepsItsRootNames) {
  Metadata md;
  md.attributes = {{"class", "Histogram"}, {"interval", "0.5"}};
  md.index = frameFromValue(Value::parse("[0, 10, 20]"));
  md.interval = 0.5;
  md.dataUnit = "counts";
  md.indexUnit = "ps";
  md.snapshot =
      Value::parse(R"({"measurement": {"class": "Histogram", "name": " Lifetime ", "comments": "sample B",
      "arguments": {"binwidth": {"value": 10, "unit": "ps"}}},
      "channels": [{"channel": 2, "name": "laser", "delay": {"value": 2500, "unit": "ps"}, "falling_edge": false}],
      "instrument": {"serial": "1002c1", "model": "Summit"}, "start_time": "2026-12-18T10:15:00.000Z"})");
  const fs::path path = dir_ / "nexus.h5";
  auto file = openHdf5File(createNewFile(path), md, frame("[1, 2, 3]", 0));
  file->append(frame("[1, 2, 3]", 0));
  Value changed = md.snapshot;
  changed["channels"][0]["delay"]["value"] = 5000;
  file->addSnapshot(changed, 1);
  file->append(frame("[4, 5, 6]", 0.5));
  file->close();

  using testing::readHdf5Numbers;
  using testing::readHdf5Text;
  struct Text {
    const char* object;
    const char* attribute;
    const char* text;
  };
  const Text texts[] = {
      {"/", "default", "entry"},
      {"entry", "NX_class", "NXentry"},
      {"entry", "default", "data"},
      {"entry/data", "NX_class", "NXdata"},
      {"entry/data", "signal", "data"},
      {"entry/data/data", "units", "counts"},
      {"entry/data/time", "units", "s"},
      {"entry/data/index", "units", "ps"},
      {"entry/title", "", "Lifetime"},
      {"entry/start_time", "", "2026-12-18T10:15:00.000Z"},
      {"entry/notes/data", "", "sample B"},
      {"entry/instrument", "NX_class", "NXinstrument"},
      {"entry/instrument/name", "", "Summit"},
      {"entry/instrument/channel_2/name", "", "laser"},
      {"entry/instrument/channel_2/delay", "units", "ps"},
      {"entry/measurement/arguments/binwidth", "units", "ps"},
      {"/", "class", "Histogram"},
  };
  for (const auto& t : texts)
    EXPECT_EQ(readHdf5Text(path, t.object, t.attribute), t.text) << t.object << "@" << t.attribute;
  EXPECT_EQ(readHdf5Text(path, "entry/end_time").size(), 24u);
  // Numbers are numbers, and the root names are the entry's datasets.
  EXPECT_EQ(readHdf5Numbers(path, "entry/instrument/channel_2/delay"), std::vector<double>{2500});
  EXPECT_EQ(readHdf5Numbers(path, "entry/data/data"), readHdf5Numbers(path, "data"));
  EXPECT_EQ(readHdf5Numbers(path, "entry/data/time"), (std::vector<double>{0, 0.5}));
  EXPECT_EQ(readHdf5Numbers(path, "index"), (std::vector<double>{0, 10, 20}));
  // The description as it was from each frame on.
  EXPECT_EQ(readHdf5Numbers(path, "entry/snapshots/snapshot_0/channels/channel_2/delay"),
            std::vector<double>{2500});
  EXPECT_EQ(readHdf5Numbers(path, "entry/snapshots/snapshot_1/channels/channel_2/delay"),
            std::vector<double>{5000});
  const hid_t h5 = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  for (const auto& [group, frame] :
       {std::pair{"entry/snapshots/snapshot_0", 0.0}, {"entry/snapshots/snapshot_1", 1.0}}) {
    const hid_t attr = H5Aopen_by_name(h5, group, "frame", H5P_DEFAULT, H5P_DEFAULT);
    double value = -1;
    H5Aread(attr, H5T_NATIVE_DOUBLE, &value);
    H5Aclose(attr);
    EXPECT_EQ(value, frame) << group;
  }
  H5Fclose(h5);
}

TEST_F(RecordingFiles, Hdf5FileOpensWhileStillBeingWritten) {
  // What a killed server leaves: the file is never closed, every appended frame is on disk.
  const fs::path path = dir_ / "open.h5";
  auto file = openHdf5File(createNewFile(path), {}, frame("[[0.5, 1], [2, 3]]", 0));
  for (int i = 0; i < 20; ++i) file->append(frame("[[0.5, 1], [2, 3]]", i));
  const auto back = testing::readHdf5Recording(path);
  EXPECT_EQ(back.shape, (std::vector<hsize_t>{20, 2, 2}));
  EXPECT_FALSE(back.integral);
  EXPECT_EQ(back.time.back(), 19);
  EXPECT_TRUE(back.index.empty());
}

TEST_F(RecordingFiles, CsvOneDimensionalNamesItsColumnsByTheIndexWithUnits) {
  Metadata md;
  md.attributes = {{"class", "Histogram"}, {"comments", "two\nlines"}};
  md.index = frameFromValue(Value::parse("[0, 10]"));
  md.dataUnit = "counts";
  md.indexUnit = "ps";
  md.snapshot = Value::parse(R"({"measurement": {"class": "Histogram", "arguments": {"binwidth": {"value": 10,
      "unit": "ps"}}}, "channels": [{"channel": 2, "name": "laser", "delay": {"value": 2500, "unit": "ps"}}]})");
  const fs::path path = dir_ / "a.csv";
  auto file = openCsvFile(createNewFile(path), md, frame("[1, 2]", 0));
  file->append(frame("[1, 2]", 0));
  Value changed = md.snapshot;
  changed["channels"][0]["delay"]["value"] = 5000;
  file->addSnapshot(changed, 1);
  file->append(frame("[3, 4]", 0.1 + 0.2));
  file->close();
  EXPECT_EQ(read(path),
            "# class: Histogram\n# comments: two lines\n"
            "# measurement.class: Histogram\n# measurement.arguments.binwidth: 10 ps\n"
            "# channel 2.channel: 2\n# channel 2.name: laser\n# channel 2.delay: 2500 ps\n"
            "# snapshot: " +
                toWire(md.snapshot) +
                "\n"
                "# shape: [2]\ntime (s),0 ps (counts),10 ps (counts)\n0.000000,1,2\n"
                "# snapshot from frame 1: " +
                toWire(changed) +
                "\n"
                "0.300000,3,4\n");
}

TEST_F(RecordingFiles, CsvTwoDimensionalFramesStayOneRowEach) {
  const fs::path path = dir_ / "b.csv";
  Metadata md;
  md.rowLabels = {"red, blue (1) \u2191", "2 \u2193"};
  auto file = openCsvFile(createNewFile(path), md, frame("[[1.5, 2], [3, 4]]", 0));
  file->append(frame("[[1.5, 2], [3, 4]]", 0));
  file->append(frame("[[5, 6], [7, NaN]]", 1));
  file->close();
  EXPECT_EQ(
      read(path),
      "# shape: [2, 2]\ntime (s),\"red, blue (1) \u2191 @ 0\",\"red, blue (1) \u2191 @ 1\",2 \u2193 @ 0,"
      "2 \u2193 @ 1\n0.000000,1.5,2.0,3.0,4.0\n1.000000,5.0,6.0,7.0,\n");
  EXPECT_THROW(openCsvFile(createNewFile(dir_ / "c.csv"), {}, frame("[[[1]]]", 0)), ValueError);
}

TEST_F(RecordingFiles, NamesStayInTheirFolderAndNeverCollide) {
  struct Case {
    const char* given;
    const char* stem;
  };
  const Case cases[] = {
      {" Counter 2", "Counter-2"}, {"../../etc/passwd", "etc-passwd"},
      {"..", "recording"},         {"/abs", "abs"},
      {"a\\b:c*?", "a-b-c"},       {"caf\xc3\xa9 run", "caf-run"},
      {"", "recording"},           {".hidden", "hidden"},
  };
  for (const auto& c : cases) EXPECT_EQ(safeFileStem(c.given), c.stem) << c.given;
  EXPECT_EQ(safeFileStem(std::string(200, 'x')).size(), 60u);

  const auto when = std::chrono::system_clock::now();
  const fs::path first = reserveRecordingFile(dir_, "../run", ".h5", when).path();
  const fs::path second = reserveRecordingFile(dir_, "../run", ".h5", when).path();
  EXPECT_NE(first, second);
  for (const auto& p : {first, second}) {
    EXPECT_EQ(p.parent_path(), dir_ / dayFolderName(when));
    EXPECT_TRUE(fs::is_regular_file(p));
  }
  // A link put where the next name would be is never written through.
  const fs::path third = first.parent_path() / (first.stem().string() + "-3.h5");
  fs::create_symlink(dir_ / "target", third);
  const fs::path fourth = reserveRecordingFile(dir_, "../run", ".h5", when).path();
  EXPECT_EQ(fourth.filename(), first.stem().string() + "-4.h5");
  EXPECT_FALSE(fs::exists(dir_ / "target"));
}

TEST_F(RecordingFiles, ANameSwappedForALinkIsNeverWrittenThrough) {
  // Someone who can write the folder puts a link to another file where the new file's name is,
  // between its creation and its first write: the frames go to the file created, or (HDF5, whose
  // library wants a name) the recording fails; the other file is never touched.
  for (const char* extension : {".h5", ".csv"}) {
    SCOPED_TRACE(extension);
    const fs::path name = dir_ / (std::string("new") + extension);
    const fs::path kept = dir_ / (std::string("kept") + extension);
    const fs::path thesis = dir_ / "thesis.tex";
    std::ofstream(thesis) << "\\chapter{One}\n";
    NewFile created = createNewFile(name);
    fs::create_hard_link(name, kept);  // to read the created file once its name is gone
    fs::create_symlink(thesis, dir_ / "swap");
    fs::rename(dir_ / "swap", name);
    if (std::string(extension) == ".h5") {
      try {
        openHdf5File(std::move(created), {}, frame("[1, 2]", 0));
        ADD_FAILURE() << "opened";
      } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("its name was replaced"), std::string::npos) << e.what();
      }
    } else {
      auto file = openCsvFile(std::move(created), {}, frame("[1, 2]", 0));
      file->append(frame("[1, 2]", 0));
      file->append(frame("[3, 4]", 1));
      file->close();
      EXPECT_EQ(read(kept), "# shape: [2]\ntime (s),0,1\n0.000000,1,2\n1.000000,3,4\n");
    }
    EXPECT_EQ(read(thesis), "\\chapter{One}\n");
    EXPECT_TRUE(fs::is_symlink(name));
    fs::remove(name);
  }
}

TEST(FileWriterThread, RunsJobsInOrderAndDrains) {
  std::vector<int> seen;
  {
    FileWriter writer;
    for (int i = 0; i < 100; ++i) writer.submit([&seen, i] { seen.push_back(i); });
    writer.submit([] { throw std::runtime_error("a job that fails"); });
    writer.submit([&seen] { seen.push_back(100); });
    writer.drain();
    EXPECT_EQ(seen.size(), 101u);
  }
  for (int i = 0; i <= 100; ++i) EXPECT_EQ(seen[i], i);
}

}  // namespace
}  // namespace qv::rec
