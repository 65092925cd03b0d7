#include "webapp/upload_handler.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/errors.hpp"
#include "core/file_read.hpp"
#include "core/json_wire.hpp"
#include "core/pyhelpers.hpp"
#include "core/utf8.hpp"
#include "webapp/db/document_reading.hpp"
#include "webapp/db/qvdb.hpp"
#include "webapp/http/message.hpp"
#include "webapp/http/static_files.hpp"
#include "webapp/restore_off_loop.hpp"

namespace qv::web {

UploadHandler::UploadHandler(db::QVDB& registry) : db(registry), log(logger("upload")) {}

std::optional<http::Response> UploadHandler::prepare(const http::Request& request) {
  std::optional<Value> decoded;
  try {
    decoded = parseJson(request.body);
  } catch (const ValueError&) {
  }
  if (decoded) {
    json_rpc = std::move(*decoded);
    const Value& method = getKey(json_rpc, "method");
    if (!method.is_string()) throw TypeError("the method name must be str, not " + typeName(method));
    methodName = method.get<std::string>();
    return std::nullopt;
  }
  std::optional<std::string> method;
  for (auto& [name, value] : http::parseUrlEncoded(request.query)) {
    if (name == "method") method = std::move(value);
  }
  const std::string* contentType = request.header("content-type");
  try {
    if (contentType && http::isMediaType(*contentType, "multipart/form-data")) {
      parts_ = http::parseMultipart(*contentType, request.body);
      for (const auto& part : parts_) {
        if (part.name == "method" && !part.isFile()) method = part.body;
      }
    } else if (contentType && http::isMediaType(*contentType, "application/x-www-form-urlencoded")) {
      for (auto& [name, value] : http::parseUrlEncoded(request.body)) {
        if (name == "method") method = std::move(value);
      }
    }
  } catch (const ValueError& e) {
    log->warn("{}", e.what());
    return http::plainText(400, e.what());
  }
  if (!method) return http::plainText(400, "Missing argument method");
  if (!validUtf8(*method)) return http::plainText(400, "Invalid unicode in method");
  methodName = std::move(*method);
  return std::nullopt;
}

void UploadHandler::read(const http::Request& request) {
  answer_ = prepare(request);
  if (answer_) return;
  if (methodName != "load_configuration") {
    log->error("Unknown upload operation: {}", methodName);
    answer_ = http::plainText(400, "Unknown upload operation: " + methodName);
    return;
  }
  const auto file = std::find_if(parts_.begin(), parts_.end(), [](const http::FormPart& part) {
    return part.name == "file" && part.isFile();
  });
  if (file == parts_.end()) {
    log->error("File not provided");
    answer_ = http::plainText(400, "File not provided");
    return;
  }
  if (!validUtf8(file->body)) throw ValueError("'utf-8' codec can't decode the uploaded file");
  log->debug("Reading the uploaded document of {} bytes", file->body.size());
  document_ = db::readDocumentText(file->body);
  log->debug("Read the uploaded document");
  parts_.clear();  // the form's bytes are not needed for the restore
}

void UploadHandler::answer(const http::Reply& reply) {
  if (answer_) return reply.send(std::move(*answer_));
  auto restore = db.beginRestore(*document_, db::QVDB::RestoreKind::Load);
  finishRestoreOffLoop(db, std::move(restore), reply, [log = log](Value result) {
    if (const auto error = result.find("error"); error != result.end()) {
      const std::string message = textOf(getKey(*error, "message"));
      log->error("{}", message);
      return http::plainText(static_cast<int>(toInt(getKey(*error, "status"))), message);
    }
    return http::Response{};
  });
}

http::Response downloadHandler(const std::filesystem::path& www, const std::string& name) {
  const auto file = http::resolveInside(www, name);
  if (!file) return http::statusPage(403);
  http::Response r;
  r.body = readRegularFile(*file, http::kMaxServedFileBytes, name);
  r.setHeader("Content-Type", "application/octet-stream");
  r.setHeader("Content-Disposition", "attachment");
  return r;
}

}  // namespace qv::web
