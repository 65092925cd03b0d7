#include "core/log.hpp"

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <atomic>
#include <map>
#include <mutex>

namespace qv {
namespace {

spdlog::level::level_enum toSpd(int level) {
  if (level <= DEBUG) return spdlog::level::debug;
  if (level <= INFO) return spdlog::level::info;
  if (level <= WARNING) return spdlog::level::warn;
  if (level <= ERROR) return spdlog::level::err;
  return spdlog::level::critical;
}

std::string_view pyName(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug:
      return "DEBUG";
    case spdlog::level::info:
      return "INFO";
    case spdlog::level::warn:
      return "WARNING";
    case spdlog::level::err:
      return "ERROR";
    default:
      return "CRITICAL";
  }
}

// Prints the level as Python names it.
class PyLevelFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    const auto name = pyName(msg.level);
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<PyLevelFlag>(); }
};

// Marks a record whose line breaks are the program's own (logOwnLines).
constexpr const char* kOwnLines = "qv-own-lines";

void appendEscaped(std::string_view text, spdlog::memory_buf_t& dest) {
  constexpr char kHex[] = "0123456789abcdef";
  std::size_t plain = 0;  // the start of the run not yet copied
  const auto flush = [&](std::size_t end) { dest.append(text.data() + plain, text.data() + end); };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool c1 = c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9f;  // U+0080..U+009F in UTF-8
    if (c >= 0x20 && c != 0x7f && !c1) continue;
    flush(i);
    if (c1) {
      const auto code = static_cast<unsigned char>(text[++i]);
      const char escaped[] = {'\\', 'u', '0', '0', kHex[code >> 4], kHex[code & 15]};
      dest.append(escaped, escaped + sizeof escaped);
    } else if (c == '\n' || c == '\r' || c == '\t') {
      const char escaped[] = {'\\', c == '\n' ? 'n' : c == '\r' ? 'r' : 't'};
      dest.append(escaped, escaped + sizeof escaped);
    } else {
      const char escaped[] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
      dest.append(escaped, escaped + sizeof escaped);
    }
    plain = i + 1;
  }
  flush(text.size());
}

// Prints the message with its control characters escaped, unless its lines are the program's own.
class EscapedMessageFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    const std::string_view text(msg.payload.data(), msg.payload.size());
    if (msg.source.funcname == kOwnLines) {
      dest.append(text.data(), text.data() + text.size());
    } else {
      appendEscaped(text, dest);
    }
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<EscapedMessageFlag>();
  }
};

struct Registry {
  std::mutex mutex;
  std::map<std::string, Logger, std::less<>> loggers;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sink = std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::atomic<int> level{WARNING};

  Registry() { useSink(std::make_shared<spdlog::sinks::stderr_sink_mt>()); }

  void useSink(spdlog::sink_ptr inner) {
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    formatter->add_flag<PyLevelFlag>('*').add_flag<EscapedMessageFlag>('&').set_pattern("%*:%n:%&");
    inner->set_formatter(std::move(formatter));
    sink->set_sinks({std::move(inner)});
  }
};

Registry& registry() {
  static Registry* r = new Registry;  // lives until exit: loggers are used from static destructors
  return *r;
}

}  // namespace

std::optional<int> levelFromName(std::string_view name) {
  static const std::pair<std::string_view, int> names[] = {
      {"DEBUG", DEBUG}, {"INFO", INFO}, {"WARNING", WARNING}, {"ERROR", ERROR}, {"CRITICAL", CRITICAL}};
  for (const auto& [text, level] : names) {
    if (text == name) return level;
  }
  return std::nullopt;
}

void configureLogging(int level, const std::string& file) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.level = level;
  if (file.empty()) {
    r.useSink(std::make_shared<spdlog::sinks::stderr_sink_mt>());
  } else {
    r.useSink(std::make_shared<spdlog::sinks::basic_file_sink_mt>(file, /*truncate=*/false));
  }
  for (auto& [name, log] : r.loggers) log->set_level(toSpd(level));
}

void flushLogs() { registry().sink->flush(); }

int effectiveLevel() { return registry().level; }

Logger logger(const std::string& name) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.loggers.find(name);
  if (it != r.loggers.end()) return it->second;
  auto log = std::make_shared<spdlog::logger>(name, r.sink);
  log->set_level(toSpd(r.level));
  log->flush_on(spdlog::level::trace);  // lines reach the file at once (background mode, tests)
  r.loggers.emplace(name, log);
  return log;
}

void logOwnLines(const Logger& log, int level, std::string_view text) {
  log->log(spdlog::source_loc{"", 0, kOwnLines}, toSpd(level), text);
}

std::string escapeControls(std::string_view text) {
  spdlog::memory_buf_t buffer;
  appendEscaped(text, buffer);
  return std::string(buffer.data(), buffer.size());
}

}  // namespace qv
