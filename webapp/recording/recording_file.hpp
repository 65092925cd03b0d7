#pragma once
// A file a recording writes: opened with what describes the measurement, then one frame at a
// time, each on disk before the next is taken. Used on the writer thread only.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "webapp/recording/frame.hpp"
#include "webapp/recording/new_file.hpp"

namespace qv::rec {

// What a file says about its measurement, in this order: texts, settings groups as JSON text.
struct Metadata {
  std::vector<std::pair<std::string, std::string>> attributes;
  std::optional<Frame> index;  // the measurement's index (bin times, channels), when it has one
};

class RecordingFile {
 public:
  virtual ~RecordingFile() = default;
  // Appends the frame and puts it on disk. Error with the system's or the library's text on a
  // failed write; ValueError when the frame's shape or kind differs from the first one's.
  virtual void append(const Frame& frame) = 0;
  // Closes the file; a failure throws, and the file stays as the last append left it.
  virtual void close() = 0;
  // The file's size on disk so far.
  virtual std::uint64_t bytes() const = 0;
};

enum class Format { Hdf5, Csv };
// "hdf5" or "csv" (any case); ValueError otherwise.
Format formatFromText(const std::string& text);
std::string formatText(Format format);
std::string extensionOf(Format format);  // ".h5", ".csv"

// Writes the description into the new, empty file, which it then owns; the first frame fixes
// the shape and the kind of every later one.
std::unique_ptr<RecordingFile> openRecordingFile(Format format, NewFile file, const Metadata& metadata,
                                                 const Frame& first);
std::unique_ptr<RecordingFile> openHdf5File(NewFile file, const Metadata& metadata, const Frame& first);
std::unique_ptr<RecordingFile> openCsvFile(NewFile file, const Metadata& metadata, const Frame& first);

// The frame's shape and kind against the first frame's: ValueError saying what changed.
void checkSameLayout(const Frame& first, const Frame& frame);

}  // namespace qv::rec
