#pragma once
// Moving whole files over HTTP: the configuration upload, which restores the set-up from the
// document in the form's "file" field, and the download of a front-end file as an attachment
// (regular files only, read without waiting on FIFOs or devices).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "core/value.hpp"
#include "webapp/db/document_reading.hpp"
#include "webapp/http/message.hpp"
#include "webapp/http/multipart.hpp"

namespace qv::db {
class QVDB;
}

namespace qv::web {

// An upload in two steps: read() needs no registry and runs on a worker thread, answer() then
// runs on the loop (the restore's backup written on a worker again before the restore applies).
class UploadHandler {
 public:
  explicit UploadHandler(db::QVDB& db);
  // The operation name, then for "load_configuration" the document of the first file in the
  // field "file", read and checked. Any other operation name is refused with 400.
  void read(const http::Request& request);
  // The registry's step, answered through the reply: 200 with an empty body after a restore, the
  // registry's refusal with its status, a failure (500); or the answer read() came to (400 "File
  // not provided", ...).
  void answer(const http::Reply& reply);

 private:
  // Finds the operation name: a JSON body's "method", else the request argument "method" (query
  // or form field, the last one given). An answer when the request ends here: 400 for a missing
  // name or a form that cannot be read.
  std::optional<http::Response> prepare(const http::Request& request);

  db::QVDB& db;
  Value json_rpc;
  std::string methodName;
  std::vector<http::FormPart> parts_;
  std::optional<http::Response> answer_;
  std::optional<db::CheckedDocument> document_;
  Logger log;
};

// The bytes of a file below the front-end folder as an attachment: 403 when the name leads out
// of the folder; FileError (500) when it names no regular file or one beyond the size cap.
http::Response downloadHandler(const std::filesystem::path& www, const std::string& name);

}  // namespace qv::web
