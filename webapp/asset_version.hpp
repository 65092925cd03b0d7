#pragma once
// A short text that changes whenever any file of the front-end folder changes: the index page
// puts it in the path of every static file ("static/v/<version>/js/main.js"), so those files
// can be cached for good and a changed front-end is fetched under new paths.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv::web {

// The version of the files below `www` (names, sizes and modification times); worked out again
// at most once a second, safe to call from any thread.
std::string assetVersion(const std::filesystem::path& www);

// "v/<version>/rest" split into its version and rest; nullopt for any other path.
struct VersionedPath {
  std::string version;
  std::string rest;
};
std::optional<VersionedPath> splitVersionedPath(std::string_view path);

}  // namespace qv::web
