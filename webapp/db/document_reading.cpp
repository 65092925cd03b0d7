#include "webapp/db/document_reading.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "core/errors.hpp"
#include "core/file_read.hpp"
#include "core/log.hpp"
#include "core/utf8.hpp"
#include "core/yaml_reader.hpp"
#include "webapp/db/config_document.hpp"

namespace qv::db {

namespace {

// The files a client may name: set-up documents, whatever their text form.
const std::vector<std::string_view>& documentExtensions() {
  static const std::vector<std::string_view> extensions = {".json", ".yaml", ".yml", ".conf"};
  return extensions;
}

// A set-up: a mapping with a "quolvars" list, or an empty one.
bool looksLikeSetUp(const Value& document) {
  if (document.is_null()) return true;  // an empty file holds nothing to give away
  if (!document.is_object()) return false;
  if (document.empty()) return true;
  const auto quolvars = document.find("quolvars");
  return quolvars != document.end() && quolvars->is_array();
}

}  // namespace

CheckedDocument checkedDocument(Value document) {
  CheckedDocument checked;
  try {
    checked.setUp = readSetUp(document);
  } catch (const Error& e) {
    checked.problem = e.what();
  }
  checked.document = std::move(document);
  return checked;
}

CheckedDocument readDocumentText(std::string_view text) {
  try {
    return checkedDocument(parseYaml(text));
  } catch (const std::exception& e) {
    CheckedDocument unreadable;
    unreadable.problem = e.what();
    return unreadable;
  }
}

Value readDocumentFile(const std::string& name, bool anywhere) {
  if (anywhere) {
    std::string text = readRegularFile(name, kMaxDocumentFileBytes, name);
    if (!validUtf8(text)) throw ValueError(fmt::format("'{}' is not UTF-8 text", name));
    return parseYaml(text);
  }
  const std::string refusal = fmt::format(
      "'{}' is not a set-up document (.json, .yaml, .yml, .conf) of the server's working directory", name);
  std::string text = readFileByName(name, documentExtensions(), kMaxDocumentFileBytes, refusal);
  if (!validUtf8(text)) throw ValueError(fmt::format("'{}' is not UTF-8 text", name));
  Value document = parseYaml(text);
  // A client reads set-ups only: any other document below the working directory (notes, keys)
  // is refused like a file that is not there.
  if (!looksLikeSetUp(document)) throw FileError(FileRefusal::NotAllowed, refusal);
  return document;
}

}  // namespace qv::db
