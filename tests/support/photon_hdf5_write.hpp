#pragma once
// Writes small Photon-HDF5 files (or deliberately incomplete ones) for the replay's tests.
#include <hdf5.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv::testing {

struct PhotonFile {
  std::vector<std::int64_t> timestamps;
  std::vector<std::uint8_t> detectors;
  double unit = 1e-12;
  bool withUnit = true;
  bool withDetectors = true;
};

inline void writeDataset(hid_t at, const char* name, hid_t memoryType, const void* data, hsize_t n) {
  const hid_t space = n == 0 && data == nullptr ? H5Screate(H5S_SCALAR) : H5Screate_simple(1, &n, nullptr);
  const hid_t set = H5Dcreate2(at, name, memoryType, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  if (set < 0 || (data && H5Dwrite(set, memoryType, H5S_ALL, H5S_ALL, H5P_DEFAULT, data) < 0))
    throw std::runtime_error(std::string("cannot write ") + name);
  H5Dclose(set);
  H5Sclose(space);
}

inline void writePhotonFile(const std::filesystem::path& path, const PhotonFile& f) {
  const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  if (file < 0) throw std::runtime_error("cannot create " + path.string());
  const hid_t data = H5Gcreate2(file, "photon_data", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  writeDataset(data, "timestamps", H5T_NATIVE_INT64, f.timestamps.data(), f.timestamps.size());
  if (f.withDetectors)
    writeDataset(data, "detectors", H5T_NATIVE_UINT8, f.detectors.data(), f.detectors.size());
  const hid_t specs = H5Gcreate2(data, "timestamps_specs", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  if (f.withUnit) {
    const hid_t space = H5Screate(H5S_SCALAR);
    const hid_t set =
        H5Dcreate2(specs, "timestamps_unit", H5T_NATIVE_DOUBLE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    H5Dwrite(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, &f.unit);
    H5Dclose(set);
    H5Sclose(space);
  }
  H5Gclose(specs);
  H5Gclose(data);
  H5Fclose(file);
}

}  // namespace qv::testing
