#include "webapp/handlers.hpp"

#include <fstream>
#include <sstream>

#include "core/errors.hpp"
#include "webapp/asset_version.hpp"
#include "webapp/db/qvdb.hpp"
#include "webapp/http/static_files.hpp"
#include "webapp/server.hpp"

namespace qv::web {

InitHandler::InitHandler(Server& server) : server_(server), log_(logger("InitHandler")) {}

http::Response InitHandler::get(const http::Request&) {
  log_->debug("Accessing index.html");
  const auto path = getServerRealPath() / "index.html";
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("Could not read the index template " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  http::Response r;
  r.setHeader("Cache-Control", "no-cache, no-store, must-revalidate");
  r.setHeader("Pragma", "no-cache");
  r.setHeader("Expires", "0");
  r.body = renderTemplate(text.str(), {{"LOGGING_LEVEL", std::to_string(effectiveLevel())},
                                       {"DEMO_MODE", server_.get_demo_mode() ? "true" : "false"},
                                       {"STATIC", "static/v/" + assetVersion(getServerRealPath())}});
  return r;
}

http::Response InitHandler::put(const http::Request&) {
  log_->debug("The server is alive");
  http::Response r;
  r.body = ALIVE_MAGIC_WORD;
  return r;
}

http::Response InitHandler::del(const http::Request&) {
  log_->info("Stopping server...");
  stopAfterReset([this] { server_.getDB().reset(); }, [this] { server_.stop(); });
  return http::Response{};
}

void stopAfterReset(const std::function<void()>& reset, const std::function<void()>& stop) {
  try {
    reset();
  } catch (...) {
    stop();
    throw;
  }
  stop();
}

http::Response MyStaticFileHandler::get(const http::Request& request, const std::string& path) const {
  // Under the current version's path a file never changes: kept for good. Any other path (a
  // plain one, or an older version's) is kept but checked before every use, so a reload still
  // gets the current front-end and an unchanged file costs a 304 instead of its bytes.
  const auto versioned = splitVersionedPath(path);
  http::Response r = http::serveFileBelow(www_, versioned ? versioned->rest : path, request);
  const bool current = versioned && versioned->version == assetVersion(www_);
  r.setHeader("Cache-Control", current && r.status < 400 ? "max-age=31536000, immutable" : "no-cache");
  return r;
}

http::Response MyStaticFileHandler::plain(const http::Request& request, const std::string& path) const {
  return http::serveFileBelow(www_, path, request);
}

std::string renderTemplate(std::string_view text,
                           const std::map<std::string, std::string, std::less<>>& values) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (true) {
    const auto open = text.find("{{", at);
    const auto close = open == std::string_view::npos ? open : text.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    auto name = text.substr(open + 2, close - open - 2);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    const auto value = values.find(name);
    if (value == values.end()) throw KeyError(std::string(name));
    out.append(text.substr(at, open - at)).append(value->second);
    at = close + 2;
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace qv::web
