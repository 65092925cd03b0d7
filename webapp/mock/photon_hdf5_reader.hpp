#pragma once
// Reads the time tags of a Photon-HDF5 file (the open format for time-stamped photon data) in
// blocks: /photon_data/timestamps (integers in units of
// /photon_data/timestamps_specs/timestamps_unit seconds) and /photon_data/detectors (one
// detector number per timestamp). Nothing but the block asked for is held in memory.
#include <cstdint>
#include <filesystem>
#include <string>

namespace qv::mock {

class PhotonHdf5Reader {
 public:
  // ValueError naming the file and the reason when it is missing, not HDF5, truncated or
  // damaged, or lacks (or has malformed) the datasets above.
  explicit PhotonHdf5Reader(const std::filesystem::path& file);
  ~PhotonHdf5Reader();
  PhotonHdf5Reader(const PhotonHdf5Reader&) = delete;
  PhotonHdf5Reader& operator=(const PhotonHdf5Reader&) = delete;

  std::uint64_t size() const { return size_; }
  double unitSeconds() const { return unit_; }
  // Reads `n` entries from position `from` (within size()) into the two arrays; Error on a
  // failed read (a file damaged past its header).
  void read(std::uint64_t from, std::size_t n, std::int64_t* timestamps, int* detectors) const;

 private:
  void close();

  std::string name_;
  std::int64_t file_ = -1, timestamps_ = -1, detectors_ = -1;  // HDF5 identifiers (hid_t)
  std::uint64_t size_ = 0;
  double unit_ = 0;
};

}  // namespace qv::mock
