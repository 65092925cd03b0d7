#include "webapp/data_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/file_read.hpp"
#include "core/json_wire.hpp"
#include "webapp/http/static_files.hpp"
#include "webapp/recording/data_folder.hpp"

namespace qv::web {
namespace fs = std::filesystem;

http::Response dataFileHandler(const fs::path& root, const std::string& name) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return http::statusPage(404);
  const auto file = http::resolveInside(root, name);
  if (!file) return http::statusPage(403);
  struct stat info {};
  if (::stat(file->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return http::statusPage(404);
  http::Response r;
  r.body = readRegularFile(*file, http::kMaxServedFileBytes, name);
  r.setHeader("Content-Type", file->extension() == ".csv" ? "text/csv" : "application/octet-stream");
  r.setHeader("Content-Disposition",
              "attachment; filename=\"" + rec::safeFileStem(file->filename().string()) + "\"");
  return r;
}

namespace {

struct Found {
  std::string file;
  std::uintmax_t bytes;
  std::time_t modified;
};

bool isRecording(const fs::path& path) { return path.extension() == ".h5" || path.extension() == ".csv"; }

}  // namespace

http::Response recentDataFilesHandler(const fs::path& root, std::size_t limit) {
  std::vector<Found> found;
  std::error_code ec;
  // Files sit one folder (the day) below root; links are not followed out of it.
  for (fs::directory_iterator day(root, ec), end; !ec && day != end; day.increment(ec)) {
    if (!day->is_directory(ec) || day->is_symlink(ec)) continue;
    std::error_code inner;
    for (fs::directory_iterator f(day->path(), inner); !inner && f != end; f.increment(inner)) {
      struct stat info {};
      if (!isRecording(f->path()) || ::lstat(f->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        continue;
      found.push_back({f->path().lexically_relative(root).generic_string(),
                       static_cast<std::uintmax_t>(info.st_size), info.st_mtim.tv_sec});
    }
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.modified != b.modified ? a.modified > b.modified : a.file > b.file;
  });
  if (found.size() > limit) found.resize(limit);
  Value list = Value::array();
  for (const Found& f : found)
    list.push_back(Value{{"file", f.file},
                         {"bytes", f.bytes},
                         {"modified", rec::isoTime(std::chrono::system_clock::from_time_t(f.modified))}});
  http::Response r;
  r.setHeader("Content-Type", "application/json");
  r.setHeader("Cache-Control", "no-store");
  r.body = toWire(list);
  return r;
}

}  // namespace qv::web
