#pragma once
// The user settings file ~/.quolvar.conf: created with defaults on first start, read on every
// start, never rewritten. Its values change nothing: the port is always the built-in default.
#include <filesystem>

#include "webapp/ini_file.hpp"

namespace qv::web {

class QVConfig : public IniFile {
 public:
  QVConfig();  // reads the file, or creates it
  static std::filesystem::path DEFAULT_FILE_LOCATION();
  int getPort() const;

 private:
  void initialize();
};

// A new QVConfig: every call reads the file again, or creates it.
QVConfig get();

}  // namespace qv::web
