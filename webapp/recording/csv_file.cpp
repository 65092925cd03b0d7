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
        line += 'v';  // not "v" + ...: GCC 12 warns falsely (-Wrestrict) on that inlined insert
        line += std::to_string(i);
      }
    }
  }
  return line + "\n";
}

class CsvFile : public RecordingFile {
 public:
  CsvFile(const std::filesystem::path& path, const Metadata& metadata, const Frame& first)
      : path_(path), first_(first) {
    if (first.shape.size() > 2)
      throw ValueError("CSV holds data of at most two dimensions; record it as HDF5");
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_ < 0) throw Error("Could not create " + path.string() + ": " + std::strerror(errno));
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

  void close() override {
    if (fd_ >= 0 && ::close(std::exchange(fd_, -1)) != 0)
      throw Error("Could not close " + path_.string() + ": " + std::strerror(errno));
  }

  std::uint64_t bytes() const override { return bytes_; }

  ~CsvFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  // Whole lines or nothing: a short write is taken back, so the file ends with a complete row.
  void write(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const int why = n < 0 ? errno : ENOSPC;
        if (done > 0 && ::ftruncate(fd_, static_cast<off_t>(bytes_)) == 0)
          ::lseek(fd_, static_cast<off_t>(bytes_), SEEK_SET);
        throw Error("Could not write " + path_.filename().string() + ": " + std::strerror(why));
      }
      done += static_cast<std::size_t>(n);
    }
    bytes_ += text.size();
  }

  std::filesystem::path path_;
  Frame first_;
  int fd_ = -1;
  std::uint64_t bytes_ = 0;
};

}  // namespace

std::unique_ptr<RecordingFile> openCsvFile(const std::filesystem::path& path, const Metadata& metadata,
                                           const Frame& first) {
  return std::make_unique<CsvFile>(path, metadata, first);
}

}  // namespace qv::rec
