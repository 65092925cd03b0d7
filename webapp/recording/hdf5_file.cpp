// HDF5 recordings: "data" grows along its first axis by one frame per read, "time" beside it,
// "index" once; the description as attributes of the root group. Each frame is flushed, so a
// process killed between frames leaves a file that opens with every frame written so far. The
// default (oldest) file format is kept on purpose: newer superblocks mark a file open for
// writing, and a killed writer would leave it unreadable until cleared with h5clear.
//
// A full disk must not cost the frames already written: HDF5 notes its new end of file before
// the bytes of a new chunk reach the disk, and a file shorter than that end no longer opens. So
// the space a frame may take is reserved first (posix_fallocate); when that fails the frame is
// not written, and closing the file (which gives back what was reserved) still fits.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "webapp/recording/data_folder.hpp"
#include "webapp/recording/hdf5_api.hpp"
#include "webapp/recording/hdf5_nexus.hpp"
#include "webapp/recording/recording_file.hpp"

namespace qv::rec {
namespace {

// A chunk of about this many bytes holds whole frames; it is rewritten on each flush, so it is
// kept small, and large enough that chunk bookkeeping stays far below the data's size.
constexpr std::size_t kChunkBytes = 64u << 10;
// Reserved beyond one frame's chunks, for the file's own bookkeeping; reservations grow by at
// least this much, so most frames reserve nothing.
constexpr std::size_t kReserveSlack = 1u << 20;

std::vector<hsize_t> dims(const std::vector<std::size_t>& shape) { return {shape.begin(), shape.end()}; }

void writeIndex(hid_t file, const Frame& index) {
  const auto shape = dims(index.shape);
  Handle space(check(H5Screate_simple(static_cast<int>(shape.size()), shape.data(), nullptr), "index space"),
               H5Sclose);
  const hid_t type = index.integral ? H5T_STD_I64LE : H5T_IEEE_F64LE;
  Handle set(check(H5Dcreate2(file, "index", type, space.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
                   "index dataset"),
             H5Dclose);
  if (H5Dwrite(set.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, index.values.data()) < 0)
    throw Error("index dataset: " + hdf5Message());
}

// A dataset of frames of `frameShape`, empty and unlimited along its first axis.
Handle growingDataset(hid_t file, const char* name, const std::vector<std::size_t>& frameShape, hid_t type,
                      std::size_t frameBytes) {
  std::vector<hsize_t> now{0}, most{H5S_UNLIMITED},
      chunk{std::max<hsize_t>(1, kChunkBytes / std::max<std::size_t>(1, frameBytes))};
  for (std::size_t n : frameShape) {
    now.push_back(n);
    most.push_back(n);
    chunk.push_back(std::max<std::size_t>(1, n));
  }
  Handle space(check(H5Screate_simple(static_cast<int>(now.size()), now.data(), most.data()), "dataspace"),
               H5Sclose);
  Handle props(check(H5Pcreate(H5P_DATASET_CREATE), "dataset properties"), H5Pclose);
  H5Pset_chunk(props.get(), static_cast<int>(chunk.size()), chunk.data());
  H5Pset_fill_time(props.get(), H5D_FILL_TIME_NEVER);
  return Handle(check(H5Dcreate2(file, name, type, space.get(), H5P_DEFAULT, props.get(), H5P_DEFAULT),
                      std::string("dataset ") + name),
                H5Dclose);
}

// Writes `values` as row `row` of a dataset whose rows have `rowShape`.
void appendRow(hid_t set, hsize_t row, const std::vector<std::size_t>& rowShape, const double* values) {
  std::vector<hsize_t> extent{row + 1}, start{row}, count{1};
  for (std::size_t n : rowShape) {
    extent.push_back(n);
    start.push_back(0);
    count.push_back(n);
  }
  if (H5Dset_extent(set, extent.data()) < 0) throw Error("Could not extend the dataset: " + hdf5Message());
  Handle fileSpace(check(H5Dget_space(set), "dataspace"), H5Sclose);
  H5Sselect_hyperslab(fileSpace.get(), H5S_SELECT_SET, start.data(), nullptr, count.data(), nullptr);
  Handle memSpace(check(H5Screate_simple(static_cast<int>(count.size()), count.data(), nullptr), "dataspace"),
                  H5Sclose);
  if (H5Dwrite(set, H5T_NATIVE_DOUBLE, memSpace.get(), fileSpace.get(), H5P_DEFAULT, values) < 0)
    throw Error("Could not write a frame: " + hdf5Message());
}

class Hdf5File : public RecordingFile {
 public:
  Hdf5File(NewFile file, const Metadata& metadata, const Frame& first)
      : own_(std::move(file)), first_(first) {
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);  // errors become exceptions, not stderr text
    file_ = createThroughDescriptor();
    const hid_t root = file_.get();
    for (const auto& [name, text] : metadata.attributes) {
      if (name == "interval") continue;
      writeTextAttribute(root, name, text);
    }
    writeNumberAttribute(root, "interval", metadata.interval);
    // Viewers follow "default" to the entry and on to the data they plot.
    writeTextAttribute(root, "default", "entry");
    entry_ = nexusGroup(root, "entry", "NXentry");
    writeTextAttribute(entry_.get(), "default", "data");
    describeEntry(entry_.get(), metadata);
    const Handle data = nexusGroup(entry_.get(), "data", "NXdata");
    if (metadata.index) writeIndex(data.get(), *metadata.index);
    const hid_t type = first.integral ? H5T_STD_I64LE : H5T_IEEE_F64LE;
    data_ = growingDataset(data.get(), "data", first.shape, type, first.size() * 8);
    time_ = growingDataset(data.get(), "time", {}, H5T_IEEE_F64LE, 8);
    describePlot(data.get(), data_.get(), time_.get(), first.shape, metadata);
    // The names earlier files had at their root stay, as further names of the same datasets.
    for (const char* name : {"data", "time", "index"})
      if (name != std::string("index") || metadata.index)
        if (H5Lcreate_hard(data.get(), name, root, name, H5P_DEFAULT, H5P_DEFAULT) < 0)
          throw Error(std::string("link ") + name + ": " + hdf5Message());
    snapshots_ = nexusGroup(entry_.get(), "snapshots", "NXcollection");
    if (!metadata.snapshot.is_null()) writeSnapshot(snapshots_.get(), metadata.snapshot, 0, 0);
    // Two chunks of data (one frame can start one) and one of time, at the most.
    frameReserve_ = 2 * std::max(kChunkBytes, first.size() * 8) + kChunkBytes;
    reserve();
    flush();
  }

  void append(const Frame& frame) override {
    checkSameLayout(first_, frame);
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    reserve();
    appendRow(data_.get(), rows_, first_.shape, frame.values.data());
    appendRow(time_.get(), rows_, {}, &frame.time);
    ++rows_;
    flush();
  }

  static std::string utcNow() { return utcTime(std::chrono::system_clock::now()); }

  void addSnapshot(const Value& snapshot, std::int64_t frame) override {
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    reserve();
    writeSnapshot(snapshots_.get(), snapshot, ++snapshotCount_, frame);
    flush();
  }

  void close() override {
    if (file_.get() < 0) return own_.close();
    time_.reset();
    data_.reset();
    try {
      writeTextDataset(entry_.get(), "end_time", utcNow());
    } catch (const Error&) {  // a file without its end time is still whole
    }
    snapshots_.reset();
    entry_.reset();
    // Closing only gives back unused space: the end known after this flush is where the file ends.
    haddr_t end = 0;
    const bool known = H5Fflush(file_.get(), H5F_SCOPE_LOCAL) >= 0 && H5Fget_eoa(file_.get(), &end) >= 0;
    if (file_.reset() < 0) throw Error("Could not close " + path().string() + ": " + hdf5Message());
    if (known && end > 0 && reserved_ > end) ::ftruncate(own_.fd(), static_cast<off_t>(end));
    own_.close();
  }

  // What the file holds (reserved space not counted).
  std::uint64_t bytes() const override {
    haddr_t end = 0;
    return H5Fget_eoa(file_.get(), &end) < 0 ? 0 : static_cast<std::uint64_t>(end);
  }

  ~Hdf5File() override {
    time_.reset();
    data_.reset();
    snapshots_.reset();
    entry_.reset();
    file_.reset();
  }

 private:
  const std::filesystem::path& path() const { return own_.path(); }

  // The library opens files by name only, and a name can be swapped for a link: it is given the
  // name of the descriptor held since the file was created, which leads to that file alone. The
  // library locks the file itself while it writes it, so the held lock is handed over to it.
  Handle createThroughDescriptor() {
    const std::string name = "/proc/self/fd/" + std::to_string(own_.fd());
    own_.unlock();
    const hid_t id = H5Fcreate(name.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    if (id < 0 && !own_.named())  // the library refuses a file whose name is gone
      throw Error("Could not create " + path().string() +
                  ": its name was replaced while it was being created; nothing was written there");
    Handle file(check(id, "Could not create " + path().string()), H5Fclose);
    void* handle = nullptr;
    if (H5Fget_vfd_handle(file.get(), H5P_DEFAULT, &handle) < 0 || !handle ||
        !own_.sameFileAs(*static_cast<int*>(handle)))
      throw Error("Could not create " + path().string() + ": the library opened another file");
    return file;
  }

  void flush() {
    if (H5Fflush(file_.get(), H5F_SCOPE_LOCAL) < 0)
      throw Error("Could not write " + path().filename().string() + ": " + hdf5Message());
  }

  // Makes sure the disk has room for the next frame past HDF5's end of file.
  void reserve() {
    haddr_t end = 0;
    if (H5Fget_eoa(file_.get(), &end) < 0) throw Error("Could not size " + path().filename().string());
    const std::uint64_t needed = end + frameReserve_;
    if (needed <= reserved_) return;
    void* handle = nullptr;
    if (H5Fget_vfd_handle(file_.get(), H5P_DEFAULT, &handle) < 0 || !handle)
      throw Error("Could not reach the file of " + path().filename().string());
    const std::uint64_t target = needed + kReserveSlack;
    if (const int err = ::posix_fallocate(*static_cast<int*>(handle), 0, static_cast<off_t>(target)))
      throw Error("Could not write " + path().filename().string() + ": " + std::strerror(err));
    reserved_ = target;
  }

  NewFile own_;  // declared first: closed after the library's handles
  Frame first_;
  Handle file_, entry_, snapshots_, data_, time_;
  std::int64_t snapshotCount_ = 0;
  hsize_t rows_ = 0;
  std::uint64_t frameReserve_ = 0;
  std::uint64_t reserved_ = 0;
};

}  // namespace

std::unique_ptr<RecordingFile> openHdf5File(NewFile file, const Metadata& metadata, const Frame& first) {
  return std::make_unique<Hdf5File>(std::move(file), metadata, first);
}

}  // namespace qv::rec
