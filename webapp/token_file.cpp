#include "webapp/token_file.hpp"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "core/errors.hpp"
#include "core/file_write.hpp"
#include "core/home_folder.hpp"
#include "core/log.hpp"

namespace qv::web {
namespace {

namespace fs = std::filesystem;

Logger log() { return logger("qv-server:token"); }

std::string readSmallFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text;
  if (in) text.assign(std::istreambuf_iterator<char>(in), {});
  return text.size() <= 256 ? text : "";
}

// "TOKEN\nPID START\n": the server that wrote it, so that a file it left when it died is known
// as stale, even once another program has taken its port.
std::string fileText(const std::string& token) {
  const auto start = processStartTime(::getpid());
  return token + "\n" + std::to_string(::getpid()) + " " + (start ? std::to_string(*start) : "?") + "\n";
}

}  // namespace

std::optional<std::uint64_t> processStartTime(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!in || !std::getline(in, text)) return std::nullopt;
  // The name (field 2) may hold blanks and parentheses: the fields after it follow the last ')'.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  for (int number = 3; fields >> field; ++number) {
    if (number != 22) continue;
    if (field.empty() || field.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stoull(field);
  }
  return std::nullopt;
}

fs::path tokenFilePath(int port) {
  return homeFolder() / ".quolvar-runtime" / ("server-" + std::to_string(port) + ".token");
}

std::string tokenOfServer(int port) {
  try {
    std::istringstream lines(readSmallFile(tokenFilePath(port)));
    std::string token;
    long pid = 0;
    std::uint64_t start = 0;
    if (!std::getline(lines, token) || !(lines >> pid >> start) || pid <= 0) return "";
    return processStartTime(pid) == start ? token : "";
  } catch (const Error&) {
    return "";
  }
}

TokenFile::TokenFile(int port, std::string token) {
  if (token.empty()) return;
  text_ = fileText(token);
  try {
    const fs::path path = tokenFilePath(port);
    fs::create_directories(path.parent_path());
    fs::permissions(path.parent_path(), fs::perms::owner_all);  // made before, perhaps wider
    writeFileWhole(path, text_);
    path_ = path;
  } catch (const std::exception& e) {
    log()->warn("The access token is not kept for this user's clients: {}", e.what());
  }
}

TokenFile::~TokenFile() {
  if (path_.empty() || readSmallFile(path_) != text_) return;
  std::error_code ignored;
  fs::remove(path_, ignored);
}

}  // namespace qv::web
