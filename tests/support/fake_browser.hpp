#pragma once
// A stand-in for the desktop's browser opener: an "xdg-open" (or another name) in a folder of its
// own that appends a line per call to a file: its arguments, then, after a tab, what the alive
// probe answered at the address at that moment.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qv::testing {

class FakeBrowser {
 public:
  explicit FakeBrowser(std::filesystem::path dir, const std::string& name = "xdg-open")
      : dir_(std::move(dir)), record_(dir_ / "opened.txt") {
    std::filesystem::create_directories(dir_);
    const auto script = dir_ / name;
    std::ofstream(script) << "#!/bin/sh\n"
                          << "answer=$('" << findProgram("curl") << "' -s -m 2 -X PUT \"$1/\")\n"
                          << "printf '%s\\t%s\\n' \"$*\" \"$answer\" >> '" << record_.string() << "'\n";
    ::chmod(script.c_str(), 0755);
  }

  // The program's full name from PATH (the fake then works with a PATH of its folder alone).
  static std::string findProgram(const std::string& name) {
    std::stringstream path(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    for (std::string dir; std::getline(path, dir, ':');)
      if (::access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
    return name;
  }

  // PATH with this folder first.
  std::string path() const {
    const char* rest = std::getenv("PATH");
    return dir_.string() + ":" + (rest ? rest : "/usr/bin:/bin");
  }

  std::vector<std::string> opened() const {
    std::vector<std::string> lines;
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The lines once there are at least `count` of them, or what there is after `within`.
  std::vector<std::string> waitOpened(std::size_t count, std::chrono::milliseconds within) const {
    const auto deadline = std::chrono::steady_clock::now() + within;
    auto lines = opened();
    while (lines.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polling interval
      lines = opened();
    }
    return lines;
  }

 private:
  std::filesystem::path dir_;
  std::filesystem::path record_;
};

}  // namespace qv::testing
