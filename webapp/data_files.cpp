#include "webapp/data_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/errors.hpp"
#include "core/file_read.hpp"
#include "core/json_wire.hpp"
#include "webapp/http/file_answer.hpp"
#include "webapp/http/static_files.hpp"
#include "webapp/recording/data_folder.hpp"

namespace qv::web {
namespace fs = std::filesystem;

bool isRecordingName(std::string_view name) {
  if (!(name.ends_with(".h5") || name.ends_with(".csv"))) return false;
  for (std::size_t from = 0; from <= name.size();) {
    const std::size_t end = std::min(name.find('/', from), name.size());
    if (end == from || name[from] == '.') return false;  // empty, hidden, "." or ".."
    from = end + 1;
  }
  return true;
}

void refuseHomeAsDataFolder(const fs::path& folder, const fs::path& home) {
  // Links resolved, no trailing separator: "/home/u/." and a link to the home folder are it.
  const auto resolved = [](const fs::path& path) {
    std::error_code ec;
    std::string text = fs::weakly_canonical(fs::absolute(path), ec).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
  };
  const std::string data = resolved(folder), own = resolved(home);
  if (own == data || data == "/" || own.starts_with(data + "/"))
    throw ValueError("The data folder " + folder.string() + " is the home folder or holds it: " +
                     "its files would be served as recordings. Choose a folder of its own (--data-folder)");
}

http::Response dataFileHandler(const fs::path& root, const std::string& name, const http::Request& request) {
  std::error_code ec;
  if (!isRecordingName(name)) return http::statusPage(403);
  if (!fs::is_directory(root, ec)) return http::statusPage(404);
  const auto file = http::resolveInside(root, name);
  if (!file) return http::statusPage(403);
  http::Response r = http::fileAnswer(*file, request);
  if (!r.file) return r;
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

bool isRecording(const fs::path& path) { return isRecordingName(path.filename().string()); }

}  // namespace

http::Response recentDataFilesHandler(const fs::path& root, std::size_t limit) {
  std::vector<Found> found;
  std::error_code ec;
  // Files sit one folder (the day) below root; links are not followed out of it.
  for (fs::directory_iterator day(root, ec), end; !ec && day != end; day.increment(ec)) {
    if (!day->is_directory(ec) || day->is_symlink(ec) || day->path().filename().string().starts_with("."))
      continue;
    std::error_code inner;
    for (fs::directory_iterator f(day->path(), inner); !inner && f != end; f.increment(inner)) {
      struct stat info {};
      // An empty file is a recording that never wrote: nothing to fetch.
      if (!isRecording(f->path()) || ::lstat(f->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
          info.st_size == 0)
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
