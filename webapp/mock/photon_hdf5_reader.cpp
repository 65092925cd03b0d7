#include "webapp/mock/photon_hdf5_reader.hpp"

#include <fmt/format.h>

#include <cmath>
#include <system_error>

#include "core/errors.hpp"
#include "webapp/recording/hdf5_api.hpp"

namespace qv::mock {

namespace {

static_assert(sizeof(hid_t) == sizeof(std::int64_t));

constexpr const char* kTimestamps = "/photon_data/timestamps";
constexpr const char* kDetectors = "/photon_data/detectors";
constexpr const char* kUnit = "/photon_data/timestamps_specs/timestamps_unit";

// Each level of the path exists (H5Lexists needs the groups above a name to exist).
bool pathExists(hid_t file, const std::string& path) {
  for (std::size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    if (H5Lexists(file, path.substr(0, at).c_str(), H5P_DEFAULT) <= 0) return false;
    if (at == std::string::npos) return true;
  }
}

// A one-dimensional integer dataset's length; ValueError (via `refuse`) otherwise.
template <class Refuse>
std::uint64_t integerLength(hid_t set, const char* path, Refuse refuse) {
  const hid_t type = H5Dget_type(set);
  const bool integer = type >= 0 && H5Tget_class(type) == H5T_INTEGER;
  if (type >= 0) H5Tclose(type);
  if (!integer) refuse(fmt::format("{} does not hold integers", path));
  const hid_t space = H5Dget_space(set);
  hsize_t dims[1] = {0};
  const bool flat = space >= 0 && H5Sget_simple_extent_ndims(space) == 1 &&
                    H5Sget_simple_extent_dims(space, dims, nullptr) == 1;
  if (space >= 0) H5Sclose(space);
  if (!flat) refuse(fmt::format("{} is not a one-dimensional list", path));
  return dims[0];
}

}  // namespace

PhotonHdf5Reader::PhotonHdf5Reader(const std::filesystem::path& file) : name_(file.string()) {
  const auto refuse = [this](const std::string& reason) {
    throw ValueError(fmt::format("Cannot replay {}: {}", name_, reason));
  };
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) refuse("no such file");
  try {
    rec::hdf5::api();
  } catch (const Error& e) {
    refuse(e.what());  // the library is not installed
  }
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);  // failures are reported here, not printed
  hbool_t threadsafe = 0;
  // The replay reads on a thread of its own while recordings write on theirs.
  if (H5is_library_threadsafe(&threadsafe) < 0 || !threadsafe)
    refuse("the HDF5 library loaded is not built thread-safe");
  if (H5Fis_hdf5(name_.c_str()) <= 0) refuse("not an HDF5 file");
  file_ = H5Fopen(name_.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if (file_ < 0) refuse("the HDF5 file is truncated or damaged");
  try {
    for (const char* path : {kTimestamps, kDetectors, kUnit})
      if (!pathExists(file_, path)) refuse(fmt::format("not a Photon-HDF5 file (no {})", path));
    timestamps_ = H5Dopen2(file_, kTimestamps, H5P_DEFAULT);
    detectors_ = H5Dopen2(file_, kDetectors, H5P_DEFAULT);
    if (timestamps_ < 0 || detectors_ < 0) refuse("the photon data cannot be opened");
    size_ = integerLength(timestamps_, kTimestamps, refuse);
    if (integerLength(detectors_, kDetectors, refuse) != size_)
      refuse("timestamps and detectors differ in length");
    const hid_t unit = H5Dopen2(file_, kUnit, H5P_DEFAULT);
    const herr_t read =
        unit < 0 ? -1 : H5Dread(unit, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, &unit_);
    if (unit >= 0) H5Dclose(unit);
    if (read < 0 || !std::isfinite(unit_) || unit_ <= 0)
      refuse(fmt::format("{} is not a positive number of seconds", kUnit));
  } catch (...) {
    close();
    throw;
  }
}

PhotonHdf5Reader::~PhotonHdf5Reader() { close(); }

void PhotonHdf5Reader::close() {
  if (detectors_ >= 0) H5Dclose(detectors_);
  if (timestamps_ >= 0) H5Dclose(timestamps_);
  if (file_ >= 0) H5Fclose(file_);
  detectors_ = timestamps_ = file_ = -1;
}

void PhotonHdf5Reader::read(std::uint64_t from, std::size_t n, std::int64_t* timestamps,
                            int* detectors) const {
  const hsize_t start[1] = {from}, count[1] = {n};
  const hid_t memory = H5Screate_simple(1, count, nullptr);
  bool ok = memory >= 0;
  for (const auto& [set, type, out] :
       {std::tuple{timestamps_, H5T_NATIVE_INT64, static_cast<void*>(timestamps)},
        std::tuple{detectors_, H5T_NATIVE_INT, static_cast<void*>(detectors)}}) {
    if (!ok) break;
    const hid_t space = H5Dget_space(set);
    ok = space >= 0 && H5Sselect_hyperslab(space, H5S_SELECT_SET, start, nullptr, count, nullptr) >= 0 &&
         H5Dread(set, type, memory, space, H5P_DEFAULT, out) >= 0;
    if (space >= 0) H5Sclose(space);
  }
  if (memory >= 0) H5Sclose(memory);
  if (!ok) throw Error(fmt::format("Reading {} failed at entry {}: the file is damaged", name_, from));
}

}  // namespace qv::mock
