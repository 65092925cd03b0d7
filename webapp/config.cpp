#include "webapp/config.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include "core/file_write.hpp"
#include "core/home_folder.hpp"
#include "core/log.hpp"
#include "webapp/server.hpp"

namespace qv::web {
namespace {

Logger log() { return logger("config"); }

const IniFile::Section& defaultInfo() {
  static const IniFile::Section info = {
      {"default-port", std::to_string(DEFAULT_PORT)}, {"demo-mode", "False"}, {"debug", "False"}};
  return info;
}

}  // namespace

std::filesystem::path QVConfig::DEFAULT_FILE_LOCATION() { return homeFolder() / ".quolvar.conf"; }

QVConfig::QVConfig() {
  log()->debug("Creating QVConfig object");
  initialize();
}

void QVConfig::initialize() {
  log()->debug("Initializing");
  const auto path = DEFAULT_FILE_LOCATION();
  if (std::filesystem::exists(path)) {
    log()->debug("Reading in config file {} ", path.string());
    std::ifstream in(path, std::ios::binary);
    if (!in)
      throw Error(std::error_code(errno, std::generic_category()).message() + ": '" + path.string() + "'");
    std::stringstream text;
    text << in.rdbuf();
    read(text.str(), path.string());
    return;
  }
  for (const auto& [key, value] : defaultInfo()) set("server", key, value);
  log()->debug("Creating config file in {} ", path.string());
  // Whole or not at all: a file cut short by a full disk would be read, and kept, ever after.
  writeFileWhole(path, write(), /*replace=*/false);
}

int QVConfig::getPort() const {
  log()->debug("Getting port");
  log()->debug("Ignoring config file");
  return DEFAULT_PORT;
}

std::optional<std::string> QVConfig::getToken() const {
  const std::string* token = get("server", "token");
  return token ? std::optional<std::string>(*token) : std::nullopt;
}

std::string QVConfig::getListenAddress() const {
  const std::string* address = get("server", "listen");
  return address ? *address : "";
}

std::vector<std::string> QVConfig::getHostNames() const {
  std::vector<std::string> names;
  const std::string* value = get("server", "allow-host");
  if (!value) return names;
  std::string name;
  for (const char c : *value + ",") {
    if (c == ',' || c == ' ' || c == '\t') {
      if (!name.empty()) names.push_back(std::move(name));
      name.clear();
    } else {
      name += c;
    }
  }
  return names;
}

std::optional<std::string> QVConfig::getDataFolder() const {
  const std::string* folder = get("server", "data-folder");
  if (!folder || folder->empty()) return std::nullopt;
  if (folder->rfind("~/", 0) == 0) return (homeFolder() / folder->substr(2)).string();
  return *folder;
}

std::optional<std::string> QVConfig::getMinFreeSpace() const {
  const std::string* floor = get("server", "min-free-space");
  if (!floor || floor->empty()) return std::nullopt;
  return *floor;
}

QVConfig get() { return QVConfig(); }

}  // namespace qv::web
