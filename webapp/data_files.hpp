#pragma once
// The recordings' files over HTTP: one file of the data folder as a download, or the list of the
// most recent ones. Nothing outside the data folder is ever served.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "webapp/http/message.hpp"

namespace qv::web {

// True for a name of a recording's file: ends in .h5 or .csv, and no part of its path is empty
// or starts with a dot (hidden files and folders, "..").
bool isRecordingName(std::string_view name);

// ValueError when `folder` is `home` or holds it: /data/ would serve the user's own files.
void refuseHomeAsDataFolder(const std::filesystem::path& folder, const std::filesystem::path& home);

// A recording's file below `root` as an attachment, streamed, a range of it when asked: 403 when
// the name is not a recording's or leaves root, 404 when it is not a file.
http::Response dataFileHandler(const std::filesystem::path& root, const std::string& name,
                               const http::Request& request);

// JSON list of the newest recording files below root, empty ones left out (at most `limit`, newest first),
// each
// {"file": path relative to root, "bytes", "modified": ISO 8601}; [] when root does not exist.
http::Response recentDataFilesHandler(const std::filesystem::path& root, std::size_t limit = 50);

}  // namespace qv::web
