#pragma once
// A file a recording writes: opened with what describes the measurement, then one frame at a
// time, each on disk before the next is taken. Used on the writer thread only.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/value.hpp"
#include "webapp/recording/frame.hpp"
#include "webapp/recording/new_file.hpp"

namespace qv::rec {

// What a file says about its measurement: texts (settings groups as JSON text, kept for the
// readers of earlier files), the description taken at the start (see recordingSnapshot), and
// what the numbers mean.
struct Metadata {
  std::vector<std::pair<std::string, std::string>> attributes;
  std::optional<Frame> index;  // the measurement's index (bin times, channels), when it has one
  Value snapshot;              // an object; null when there is none
  double interval = 0;         // seconds between reads
  std::string dataUnit;        // of the values ("counts"), "" when they have none
  std::string indexUnit;       // of the index's values ("ps")
  // The names of the first axis's rows when they are channels ("1 ↑", "laser (2) ↑"); empty otherwise.
  std::vector<std::string> rowLabels;
};

class RecordingFile {
 public:
  virtual ~RecordingFile() = default;
  // Appends the frame and puts it on disk. Error with the system's or the library's text on a
  // failed write; ValueError when the frame's shape or kind differs from the first one's.
  virtual void append(const Frame& frame) = 0;
  // Notes a description that holds from frame `frame` on (a setting changed while recording).
  virtual void addSnapshot(const Value& snapshot, std::int64_t frame) = 0;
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
