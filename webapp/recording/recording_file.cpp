#include "webapp/recording/recording_file.hpp"

#include <algorithm>
#include <cctype>

#include "core/errors.hpp"

namespace qv::rec {

Format formatFromText(const std::string& text) {
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "hdf5" || lower == "h5") return Format::Hdf5;
  if (lower == "csv") return Format::Csv;
  throw ValueError("Recording format must be 'hdf5' or 'csv', not '" + text + "'");
}

std::string formatText(Format format) { return format == Format::Hdf5 ? "hdf5" : "csv"; }
std::string extensionOf(Format format) { return format == Format::Hdf5 ? ".h5" : ".csv"; }

std::unique_ptr<RecordingFile> openRecordingFile(Format format, NewFile file, const Metadata& metadata,
                                                 const Frame& first) {
  return format == Format::Hdf5 ? openHdf5File(std::move(file), metadata, first)
                                : openCsvFile(std::move(file), metadata, first);
}

void checkSameLayout(const Frame& first, const Frame& frame) {
  if (frame.shape != first.shape)
    throw ValueError("The data's shape changed from " + shapeText(first.shape) + " to " +
                     shapeText(frame.shape) + " (the measurement was re-created?)");
  if (first.integral && !frame.integral)
    throw ValueError("The data changed from whole numbers to fractions (a normalisation was switched on?)");
}

}  // namespace qv::rec
