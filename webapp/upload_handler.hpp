#pragma once
// Moving whole files over HTTP: the configuration upload, which restores the set-up from the
// document in the form's "file" field, and the download of a front-end file as an attachment.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "core/value.hpp"
#include "webapp/http/message.hpp"
#include "webapp/http/multipart.hpp"

namespace qv::db {
class QVDB;
}

namespace qv::web {

class UploadHandler {
 public:
  explicit UploadHandler(db::QVDB& db);
  // Finds the operation name: a JSON body's "method", else the request argument "method" (query
  // or form field, the last one given). An answer when the request ends here: 400 for a missing
  // name or a form that cannot be read.
  std::optional<http::Response> prepare(const http::Request& request);
  // "load_configuration" restores the document of the first file in the field "file": 200 with
  // an empty body, 400 "File not provided", the registry's refusal with its status, or a failure
  // (500). Any other operation name is refused with 400.
  http::Response post();

 private:
  db::QVDB& db;
  Value json_rpc;
  std::string methodName;
  std::vector<http::FormPart> parts_;
  Logger log;
};

// The bytes of a file below the front-end folder as an attachment: 403 when the name leads out
// of the folder; Error (500) when it names no regular file.
http::Response downloadHandler(const std::filesystem::path& www, const std::string& name);

}  // namespace qv::web
