#pragma once
// The root handler (index page, alive probe, stop request) and the front-end's static files.
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/log.hpp"
#include "webapp/http/message.hpp"

namespace qv::web {

class Server;

class InitHandler {
 public:
  explicit InitHandler(Server& server);
  // The index template, read from disk on every request, with LOGGING_LEVEL, DEMO_MODE and
  // STATIC (the versioned path of the static files, asset_version.hpp).
  http::Response get(const http::Request& request);
  // The alive probe.
  http::Response put(const http::Request& request);
  // The stop request: empties the registry, then stops the server.
  http::Response del(const http::Request& request);

 private:
  Server& server_;
  Logger log_;
};

// Runs reset, then stop; stop runs even when reset fails, whose error then passes on. A stop
// request must end the server whatever state the registry is in.
void stopAfterReset(const std::function<void()>& reset, const std::function<void()>& stop);

class MyStaticFileHandler {
 public:
  explicit MyStaticFileHandler(std::filesystem::path www) : www_(std::move(www)) {}
  // A file below the folder; cached for good under the current version's path, otherwise only
  // with a check against its validators.
  http::Response get(const http::Request& request, const std::string& path) const;
  // A file below the folder, as it is (favicon.ico, robots.txt).
  http::Response plain(const http::Request& request, const std::string& path) const;

 private:
  std::filesystem::path www_;
};

// Replaces each "{{ NAME }}" (blanks inside optional) with its value; KeyError for an unknown name.
std::string renderTemplate(std::string_view text,
                           const std::map<std::string, std::string, std::less<>>& values);

}  // namespace qv::web
