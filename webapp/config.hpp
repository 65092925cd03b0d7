#pragma once
// The user settings file ~/.quolvar.conf: created with defaults on first start, read on every
// start, never rewritten. Its values change nothing: the port is always the built-in default.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "webapp/ini_file.hpp"

namespace qv::web {

class QVConfig : public IniFile {
 public:
  QVConfig();  // reads the file, or creates it
  static std::filesystem::path DEFAULT_FILE_LOCATION();
  int getPort() const;
  // [server] token: the access token a server asks for and clients carry (nullopt: none).
  std::optional<std::string> getToken() const;
  // [server] allow-host: names a server also answers to, separated by commas or blanks.
  std::vector<std::string> getHostNames() const;
  // [server] listen: the one address a server listens on, as --listen gives it (empty: every
  // interface).
  std::string getListenAddress() const;
  // The [server] key "data-folder": where recordings go, when set (a leading "~/" is the home folder).
  std::optional<std::string> getDataFolder() const;
  // The [server] key "min-free-space": the free space recordings leave on the data folder's disk.
  std::optional<std::string> getMinFreeSpace() const;

 private:
  void initialize();
};

// A new QVConfig: every call reads the file again, or creates it.
QVConfig get();

}  // namespace qv::web
