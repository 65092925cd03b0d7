#pragma once
// The recordings' files over HTTP: one file of the data folder as a download, or the list of the
// most recent ones. Nothing outside the data folder is ever served.
#include <cstddef>
#include <filesystem>
#include <string>

#include "webapp/http/message.hpp"

namespace qv::web {

// A file below `root` as an attachment: 403 when the name leaves root, 404 when it is not a file.
http::Response dataFileHandler(const std::filesystem::path& root, const std::string& name);

// JSON list of the newest recording files below root (at most `limit`, newest first), each
// {"file": path relative to root, "bytes", "modified": ISO 8601}; [] when root does not exist.
http::Response recentDataFilesHandler(const std::filesystem::path& root, std::size_t limit = 50);

}  // namespace qv::web
