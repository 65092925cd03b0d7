// CSV recordings: the front-end export's "# key: value" header (the description included), a
// line of column names, then one row per frame: the seconds since the start, then the frame's
// values. A two-dimensional frame (channels x bins) stays one row, its values row by row, its
// shape in the header, so a frame is still one appended line and a reader reshapes it with the
// shape given.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "core/errors.hpp"
#include "core/float_text.hpp"
#include "core/json_wire.hpp"
#include "webapp/recording/recording_file.hpp"

namespace qv::rec {
namespace {

std::string oneLine(std::string text) {
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text;
}

// Seconds from the start with a fixed number of decimals (microseconds), never float noise.
void appendFixed(std::string& out, double seconds) {
  char text[48];
  std::snprintf(text, sizeof text, "%.6f", seconds);
  out += text;
}

// A value as text: texts as they are, everything else as JSON.
std::string textOfValue(const Value& v) { return v.is_string() ? v.get<std::string>() : toWire(v); }

void appendNumber(std::string& out, double v, bool integral) {
  if (!std::isfinite(v)) return;  // an empty cell, as the page's export writes it
  if (integral) {
    out += std::to_string(static_cast<std::int64_t>(v));
  } else {
    appendFloat(out, v);
  }
}

// A field as CSV quotes it when it holds a comma, a quote or a line end.
std::string csvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// An index value with its unit ("2500 ps"), or the position when there is no fitting index.
std::string indexName(const Metadata& metadata, std::size_t length, std::size_t i) {
  const auto& index = metadata.index;
  if (!index || index->shape.size() != 1 || index->shape[0] != length) return std::to_string(i);
  std::string name;
  appendNumber(name, index->values[i], index->integral);
  return metadata.indexUnit.empty() ? name : name + " " + metadata.indexUnit;
}

// The channel's label of row r, or "v<r>" when the rows are no channels.
std::string rowName(const std::vector<std::string>& rows, std::size_t count, std::size_t r) {
  if (rows.size() == count) return rows[r];
  std::string name = "v";  // appended: GCC 12 warns falsely (-Wrestrict) on "v" + a temporary
  name += std::to_string(r);
  return name;
}

// "time (s)", then a name per value: the channel of a row ("1 ↑"), the index of a bin with its
// unit ("2500 ps"), or both ("1 ↑ @ 2500 ps"); the values' unit last ("(counts)").
std::string columnNames(const Frame& first, const Metadata& metadata) {
  const std::string unit = metadata.dataUnit.empty() ? "" : " (" + metadata.dataUnit + ")";
  std::string line = "time (s)";
  const auto add = [&](const std::string& name) {
    line += ',';  // appended: GCC 12 warns falsely (-Wrestrict) on "," + a temporary
    line += csvField(name + unit);
  };
  const auto& rows = metadata.rowLabels;
  if (first.shape.size() == 2) {
    for (std::size_t r = 0; r < first.shape[0]; ++r)
      for (std::size_t c = 0; c < first.shape[1]; ++c)
        add(rowName(rows, first.shape[0], r) + " @ " + indexName(metadata, first.shape[1], c));
  } else if (rows.size() == first.size()) {
    for (const auto& row : rows) add(row);
  } else {
    for (std::size_t i = 0; i < first.size(); ++i) add(indexName(metadata, first.size(), i));
  }
  return line + "\n";
}

// The description as "# key: value" lines: nested keys joined by dots, a channel's settings
// under "channel <n>", a quantity as its number and unit, other lists as JSON.
void appendDescription(std::string& out, const std::string& key, const Value& value) {
  if (value.is_object() && value.size() == 2 && value.contains("value") && value.contains("unit")) {
    out += "# " + key + ": " + oneLine(textOfValue(value["value"])) + " " +
           oneLine(textOfValue(value["unit"])) + "\n";
  } else if (value.is_object()) {
    for (const auto& [name, member] : value.items())
      appendDescription(out, key.empty() ? name : key + "." + name, member);
  } else if (key == "channels" && value.is_array()) {
    for (const Value& channel : value)
      appendDescription(out, "channel " + textOfValue(channel.value("channel", Value())), channel);
  } else {
    out += "# " + key + ": " + oneLine(textOfValue(value)) + "\n";
  }
}

class CsvFile : public RecordingFile {
 public:
  CsvFile(NewFile file, const Metadata& metadata, const Frame& first)
      : file_(std::move(file)), first_(first) {
    if (first.shape.size() > 2)
      throw ValueError("CSV holds data of at most two dimensions; record it as HDF5");
    std::string head;
    for (const auto& [key, text] : metadata.attributes) head += "# " + key + ": " + oneLine(text) + "\n";
    if (!metadata.snapshot.is_null()) {
      appendDescription(head, "", metadata.snapshot);
      head += "# snapshot: " + toWire(metadata.snapshot) + "\n";
    }
    head += "# shape: " + shapeText(first.shape) + "\n";
    head += columnNames(first, metadata);
    write(head);
  }

  void append(const Frame& frame) override {
    checkSameLayout(first_, frame);
    std::string line;
    line.reserve(frame.size() * 12 + 24);
    appendFixed(line, frame.time);
    for (double v : frame.values) {
      line += ',';
      appendNumber(line, v, first_.integral);
    }
    line += '\n';
    write(line);
  }

  // A comment line between rows: readers that skip "#" lines read on.
  void addSnapshot(const Value& snapshot, std::int64_t frame) override {
    write("# snapshot from frame " + std::to_string(frame) + ": " + toWire(snapshot) + "\n");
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
