#pragma once
// Sends every logger's lines, at debug level, to a file the test reads back.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/log.hpp"

namespace qv::testing {

class LogCapture {
 public:
  LogCapture()
      : file_(std::filesystem::temp_directory_path() /
              ("qv-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++) + ".log")) {
    configureLogging(DEBUG, file_.string());
  }
  ~LogCapture() {
    configureLogging(WARNING);
    std::filesystem::remove(file_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const {
    std::stringstream out;
    out << std::ifstream(file_).rdbuf();
    return out.str();
  }
  // True when one whole line equals `line`.
  bool has(const std::string& line) const {
    std::string all(1, '\n');  // appended: GCC 12 warns falsely (-Wrestrict) on "\n" + ...
    all += text();
    std::string whole(1, '\n');
    (whole += line) += '\n';
    return all.find(whole) != std::string::npos;
  }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::filesystem::path file_;
};

}  // namespace qv::testing
