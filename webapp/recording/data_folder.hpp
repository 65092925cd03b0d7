#pragma once
// Where recordings go: a data folder (by default ~/QuolvarData), a folder per day below it, and
// file names made from free text that never leave that folder and never replace a file.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "webapp/recording/new_file.hpp"

namespace qv::rec {

// ~/QuolvarData
std::filesystem::path defaultDataFolder();

// Letters, digits, dot, dash and underscore kept, every other run of characters one "-", no
// leading dot or dash, at most 60 characters; "recording" when nothing is left.
std::string safeFileStem(std::string_view text);

// "YYYY-MM-DD" and "YYYYMMDD-HHMMSS" in local time.
std::string dayFolderName(std::chrono::system_clock::time_point when);
std::string fileStamp(std::chrono::system_clock::time_point when);
// ISO 8601 with the local offset: "2026-12-18T01:30:05+00:00".
std::string isoTime(std::chrono::system_clock::time_point when);
// ISO 8601 in UTC to the millisecond: "2026-12-18T01:30:05.042Z".
std::string utcTime(std::chrono::system_clock::time_point when);

// Creates root/<day>/ and in it a new empty file "<safe stem>_<stamp><extension>" ("-2", "-3"
// ... before the extension when taken), created exclusively so that two recordings never share
// one. Answers the file, held open. Error with the system's text when the folder cannot be made,
// and a clear one when the day's folder is another user's or others can write it.
NewFile reserveRecordingFile(const std::filesystem::path& root, std::string_view stem,
                             std::string_view extension, std::chrono::system_clock::time_point when);

}  // namespace qv::rec
