#pragma once
// A small INI document: sections of key/value texts, read and written the way Python's
// configparser does (keys case-insensitive, a section or key given twice refused).
#include <string>
#include <utility>
#include <vector>

#include "core/errors.hpp"

namespace qv::web {

class IniFile {
 public:
  using Section = std::vector<std::pair<std::string, std::string>>;

  // Parses the text; `source` names it in errors. Throws IniError.
  void read(const std::string& text, const std::string& source);
  // "[section]", then "key = value" lines, then an empty line, per section.
  std::string write() const;

  void set(const std::string& section, const std::string& key, const std::string& value);
  const std::string* get(const std::string& section, const std::string& key) const;
  const std::vector<std::pair<std::string, Section>>& sections() const { return sections_; }

 private:
  std::pair<std::string, Section>* findSection(const std::string& name);
  std::vector<std::pair<std::string, Section>> sections_;
};

class IniError : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "ConfigParserError"; }
};

}  // namespace qv::web
