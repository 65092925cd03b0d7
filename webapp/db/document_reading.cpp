#include "webapp/db/document_reading.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/errors.hpp"
#include "core/file_read.hpp"
#include "core/log.hpp"
#include "core/utf8.hpp"
#include "core/yaml_reader.hpp"
#include "webapp/db/config_document.hpp"

namespace qv::db {
namespace fs = std::filesystem;

namespace {

// A name relative to the working directory, without "..", that stays inside it once links
// are followed.
fs::path insideWorkingDirectory(const std::string& name) {
  const fs::path relative(name);
  const auto refuse = [&] {
    return Error(fmt::format("Only files inside the server's working directory can be read, not '{}'", name));
  };
  if (relative.empty() || relative.has_root_name() || relative.has_root_directory()) throw refuse();
  if (std::any_of(relative.begin(), relative.end(), [](const fs::path& part) { return part == ".."; })) {
    throw refuse();
  }
  const fs::path base = fs::canonical(fs::current_path());
  std::error_code ec;
  const fs::path file = fs::canonical(base / relative, ec);
  if (ec) throw Error(fmt::format("[Errno 2] No such file or directory: '{}'", name));
  if (std::mismatch(base.begin(), base.end(), file.begin(), file.end()).first != base.end()) throw refuse();
  return file;
}

}  // namespace

CheckedDocument checkedDocument(Value document) {
  CheckedDocument checked;
  checked.problem = documentProblem(document, [&](const std::string& className) {
    checked.classes.insert(className);
    return true;
  });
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
  const fs::path file = anywhere ? fs::path(name) : insideWorkingDirectory(name);
  std::string text = readRegularFile(file, kMaxDocumentFileBytes, name);
  if (!validUtf8(text)) throw ValueError(fmt::format("'{}' is not UTF-8 text", name));
  return parseYaml(text);
}

}  // namespace qv::db
