#include "webapp/ini_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <sstream>

#include "core/pyhelpers.hpp"

namespace qv::web {
namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string quotedLine(const std::string& line) { return reprOf(Value(line + "\n")); }

}  // namespace

std::pair<std::string, IniFile::Section>* IniFile::findSection(const std::string& name) {
  for (auto& s : sections_) {
    if (s.first == name) return &s;
  }
  return nullptr;
}

void IniFile::read(const std::string& text, const std::string& source) {
  std::istringstream in(text);
  std::string line;
  std::pair<std::string, Section>* current = nullptr;
  std::string* lastValue = nullptr;  // continuation lines extend the last value
  std::vector<std::string> seenSections;
  std::vector<std::string> seenKeys;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string content(strip(line));
    if (content.empty() || content[0] == '#' || content[0] == ';') {
      if (content.empty()) lastValue = nullptr;
      continue;
    }
    const bool indented = line[0] == ' ' || line[0] == '\t';
    if (indented && lastValue) {
      *lastValue += "\n" + content;
      continue;
    }
    lastValue = nullptr;
    if (content.front() == '[' && content.back() == ']') {
      const std::string name = content.substr(1, content.size() - 2);
      if (std::find(seenSections.begin(), seenSections.end(), name) != seenSections.end()) {
        throw IniError(fmt::format("While reading from '{}' [line {:2d}]: section '{}' already exists",
                                   source, number, name));
      }
      seenSections.push_back(name);
      seenKeys.clear();
      current = findSection(name);
      if (!current) current = &sections_.emplace_back(name, Section{});
      continue;
    }
    if (!current) {
      throw IniError(fmt::format("File contains no section headers.\nfile: '{}', line: {}\n{}", source,
                                 number, quotedLine(line)));
    }
    const auto delimiter = content.find_first_of("=:");
    if (delimiter == std::string::npos || delimiter == 0) {
      throw IniError(fmt::format("Source contains parsing errors: '{}'\n\t[line {:2d}]: {}", source, number,
                                 quotedLine(line)));
    }
    const std::string key = lower(std::string(strip(std::string_view(content).substr(0, delimiter))));
    if (std::find(seenKeys.begin(), seenKeys.end(), key) != seenKeys.end()) {
      throw IniError(
          fmt::format("While reading from '{}' [line {:2d}]: option '{}' in section '{}' already exists",
                      source, number, key, current->first));
    }
    seenKeys.push_back(key);
    current->second.emplace_back(key, std::string(strip(std::string_view(content).substr(delimiter + 1))));
    lastValue = &current->second.back().second;
  }
}

std::string IniFile::write() const {
  std::string out;
  for (const auto& [name, entries] : sections_) {
    out += "[" + name + "]\n";
    for (const auto& [key, value] : entries) {
      // Further lines of a value are indented, so they read back as its continuation.
      out += key + " = ";
      for (char c : value) out += c == '\n' ? std::string("\n\t") : std::string(1, c);
      out += "\n";
    }
    out += "\n";
  }
  return out;
}

void IniFile::set(const std::string& section, const std::string& key, const std::string& value) {
  auto* s = findSection(section);
  if (!s) s = &sections_.emplace_back(section, Section{});
  const std::string k = lower(key);
  for (auto& [existing, v] : s->second) {
    if (existing == k) {
      v = value;
      return;
    }
  }
  s->second.emplace_back(k, value);
}

const std::string* IniFile::get(const std::string& section, const std::string& key) const {
  for (const auto& [name, entries] : sections_) {
    if (name != section) continue;
    for (const auto& [k, v] : entries) {
      if (k == lower(key)) return &v;
    }
  }
  return nullptr;
}

}  // namespace qv::web
