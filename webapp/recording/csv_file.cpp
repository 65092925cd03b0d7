// CSV recordings: the front-end export's "# key: value" header, a line of column names, then one
// row per frame: the time, then the frame's values. A two-dimensional frame (channels x bins)
// stays one row, its values row by row, the columns named "v<row>_<column>" and its shape in the
// header, so a frame is still one appended line and a reader reshapes it with the shape given.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include "core/errors.hpp"
#include "core/float_text.hpp"
#include "webapp/recording/recording_file.hpp"

namespace qv::rec {
namespace {

std::string oneLine(std::string text) {
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text;
}

void appendNumber(std::string& out, double v, bool integral) {
  if (!std::isfinite(v)) return;  // an empty cell, as the page's export writes it
  if (integral) {
    out += std::to_string(static_cast<std::int64_t>(v));
  } else {
    appendFloat(out, v);
  }
}

std::string columnNames(const Frame& first, const Metadata& metadata) {
  std::string line = "time";
  const bool indexNames = first.shape.size() == 1 && metadata.index && metadata.index->shape == first.shape;
  if (first.shape.size() == 2) {
    for (std::size_t r = 0; r < first.shape[0]; ++r)
      for (std::size_t c = 0; c < first.shape[1]; ++c)
        line += ",v" + std::to_string(r) + "_" + std::to_string(c);
  } else {
    for (std::size_t i = 0; i < first.size(); ++i) {
      line += ',';
      if (indexNames) {
        appendNumber(line, metadata.index->values[i], metadata.index->integral);
      } else {
        line += "v" + std::to_string(i);
      }
    }
  }
  return line + "\n";
}

class CsvFile : public RecordingFile {
 public:
  CsvFile(NewFile file, const Metadata& metadata, const Frame& first)
      : file_(std::move(file)), first_(first) {
    if (first.shape.size() > 2)
      throw ValueError("CSV holds data of at most two dimensions; record it as HDF5");
    std::string head;
    for (const auto& [key, text] : metadata.attributes) head += "# " + key + ": " + oneLine(text) + "\n";
    head += "# shape: " + shapeText(first.shape) + "\n";
    head += columnNames(first, metadata);
    write(head);
  }

  void append(const Frame& frame) override {
    checkSameLayout(first_, frame);
    std::string line;
    line.reserve(frame.size() * 12 + 24);
    appendFloat(line, frame.time);
    for (double v : frame.values) {
      line += ',';
      appendNumber(line, v, first_.integral);
    }
    line += '\n';
    write(line);
  }

  void close() override { file_.close(); }

  std::uint64_t bytes() const override { return bytes_; }

 private:
  // Whole lines or nothing: a short write is taken back, so the file ends with a complete row.
  void write(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(file_.fd(), text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const int why = n < 0 ? errno : ENOSPC;
        std::string cut;
        if (done > 0 && ::ftruncate(file_.fd(), static_cast<off_t>(bytes_)) == 0) {
          ::lseek(file_.fd(), static_cast<off_t>(bytes_), SEEK_SET);
          cut = " (the part of the row written was taken back)";
        }
        throw Error("Could not write " + file_.path().filename().string() + ": " + std::strerror(why) + cut);
      }
      done += static_cast<std::size_t>(n);
    }
    bytes_ += text.size();
  }

  NewFile file_;
  Frame first_;
  std::uint64_t bytes_ = 0;
};

}  // namespace

std::unique_ptr<RecordingFile> openCsvFile(NewFile file, const Metadata& metadata, const Frame& first) {
  return std::make_unique<CsvFile>(std::move(file), metadata, first);
}

}  // namespace qv::rec
