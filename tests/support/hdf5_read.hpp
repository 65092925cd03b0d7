#pragma once
// Reads a recording back with the HDF5 C library, as any other program would open it.
#include <hdf5.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv::testing {

struct Hdf5Recording {
  std::vector<hsize_t> shape;  // of "data"
  std::vector<double> data, time, index;
  bool integral = false;  // "data" holds integers
  std::map<std::string, std::string> attributes;
};

inline std::vector<double> readWhole(hid_t file, const char* name, std::vector<hsize_t>* shape = nullptr,
                                     bool* integral = nullptr) {
  const hid_t set = H5Dopen2(file, name, H5P_DEFAULT);
  if (set < 0) throw std::runtime_error(std::string("no dataset ") + name);
  const hid_t space = H5Dget_space(set);
  std::vector<hsize_t> dims(static_cast<std::size_t>(H5Sget_simple_extent_ndims(space)));
  H5Sget_simple_extent_dims(space, dims.data(), nullptr);
  hsize_t count = 1;
  for (hsize_t d : dims) count *= d;
  std::vector<double> values(count);
  if (count > 0) H5Dread(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
  if (integral) {
    const hid_t type = H5Dget_type(set);
    *integral = H5Tget_class(type) == H5T_INTEGER;
    H5Tclose(type);
  }
  if (shape) *shape = dims;
  H5Sclose(space);
  H5Dclose(set);
  return values;
}

// Throws when the file does not open as HDF5 or lacks "data" or "time".
inline Hdf5Recording readHdf5Recording(const std::filesystem::path& path) {
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if (file < 0) throw std::runtime_error("HDF5 cannot open " + path.string());
  Hdf5Recording out;
  try {
    out.data = readWhole(file, "data", &out.shape, &out.integral);
    out.time = readWhole(file, "time");
    if (H5Lexists(file, "index", H5P_DEFAULT) > 0) out.index = readWhole(file, "index");
  } catch (...) {
    H5Fclose(file);
    throw;
  }
  const hid_t root = H5Gopen2(file, "/", H5P_DEFAULT);
  H5O_info_t info{};
  H5Oget_info2(root, &info, H5O_INFO_NUM_ATTRS);
  for (hsize_t i = 0; i < info.num_attrs; ++i) {
    const hid_t attr = H5Aopen_by_idx(root, ".", H5_INDEX_NAME, H5_ITER_INC, i, H5P_DEFAULT, H5P_DEFAULT);
    char name[256] = {};
    H5Aget_name(attr, sizeof name, name);
    const hid_t type = H5Aget_type(attr);
    char* text = nullptr;
    if (H5Tis_variable_str(type) > 0 && H5Aread(attr, type, &text) >= 0 && text) {
      out.attributes[name] = text;
      H5free_memory(text);
    }
    H5Tclose(type);
    H5Aclose(attr);
  }
  H5Gclose(root);
  H5Fclose(file);
  return out;
}

// The numbers of a dataset named by its path ("entry/data/time").
inline std::vector<double> readHdf5Numbers(const std::filesystem::path& path, const std::string& dataset) {
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if (file < 0) throw std::runtime_error("HDF5 cannot open " + path.string());
  try {
    auto values = readWhole(file, dataset.c_str());
    H5Fclose(file);
    return values;
  } catch (...) {
    H5Fclose(file);
    throw;
  }
}

// A text: the attribute `attribute` of the object at `object`, or with no attribute the scalar
// text dataset at `object` itself.
inline std::string readHdf5Text(const std::filesystem::path& path, const std::string& object,
                                const std::string& attribute = "") {
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if (file < 0) throw std::runtime_error("HDF5 cannot open " + path.string());
  std::string out;
  bool found = false;
  const hid_t at = attribute.empty()
                       ? H5Dopen2(file, object.c_str(), H5P_DEFAULT)
                       : H5Aopen_by_name(file, object.c_str(), attribute.c_str(), H5P_DEFAULT, H5P_DEFAULT);
  if (at >= 0) {
    const hid_t type = attribute.empty() ? H5Dget_type(at) : H5Aget_type(at);
    char* text = nullptr;
    if (H5Tis_variable_str(type) > 0) {
      const herr_t read = attribute.empty() ? H5Dread(at, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, &text)
                                            : H5Aread(at, type, &text);
      if (read >= 0 && text) {
        out = text;
        found = true;
        H5free_memory(text);
      }
    }
    H5Tclose(type);
    attribute.empty() ? H5Dclose(at) : H5Aclose(at);
  }
  H5Fclose(file);
  if (!found) throw std::runtime_error("no text " + object + (attribute.empty() ? "" : "@" + attribute));
  return out;
}

}  // namespace qv::testing
