#include "webapp/token_file.hpp"

#include <fstream>
#include <iterator>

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

}  // namespace

fs::path tokenFilePath(int port) {
  return homeFolder() / ".quolvar-runtime" / ("server-" + std::to_string(port) + ".token");
}

std::string tokenOfServer(int port) {
  try {
    return readSmallFile(tokenFilePath(port));
  } catch (const Error&) {
    return "";
  }
}

TokenFile::TokenFile(int port, std::string token) : token_(std::move(token)) {
  if (token_.empty()) return;
  try {
    const fs::path path = tokenFilePath(port);
    fs::create_directories(path.parent_path());
    fs::permissions(path.parent_path(), fs::perms::owner_all);  // made before, perhaps wider
    writeFileWhole(path, token_);
    path_ = path;
  } catch (const std::exception& e) {
    log()->warn("The access token is not kept for this user's clients: {}", e.what());
  }
}

TokenFile::~TokenFile() {
  if (path_.empty() || readSmallFile(path_) != token_) return;
  std::error_code ignored;
  fs::remove(path_, ignored);
}

}  // namespace qv::web
