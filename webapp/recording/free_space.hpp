#pragma once
// How much free space a recording leaves on the data folder's file system: it stops before the
// disk is full, so that the rest of the machine (and the user's other work) still has room.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace qv::rec {

// The larger of the two counts; both zero: no floor.
struct FreeSpaceFloor {
  std::uint64_t bytes = 1'000'000'000;  // 1 GB
  double percent = 5;                   // of the file system's size
};

// A size ("2GB", "500 MB", "1.5G", "4GiB", "0") or a share of the file system ("10%"): that one
// rule replaces both defaults. ValueError naming the text otherwise.
FreeSpaceFloor freeSpaceFloorFromText(const std::string& text);

// "812.3 MB": a size in decimal units for messages.
std::string sizeText(std::uint64_t bytes);

// Why the file system holding `folder` is below the floor ("only 3.1 MB free on the file system
// of /data, below the floor of 4.0 MB"), or nothing when it is not (or cannot be asked).
std::optional<std::string> belowFreeSpaceFloor(const std::filesystem::path& folder,
                                               const FreeSpaceFloor& floor);

}  // namespace qv::rec
