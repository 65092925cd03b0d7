#pragma once
// One process-wide logging set-up: Python level names and numbers, lines of the form
// LEVEL:logger:message, to stderr or appended to a file.
#include <spdlog/logger.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

using Logger = std::shared_ptr<spdlog::logger>;

// Python level numbers.
enum LogLevel : int { DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40, CRITICAL = 50 };

// Level number of "DEBUG", "INFO", "WARNING", "ERROR" or "CRITICAL"; nullopt otherwise.
std::optional<int> levelFromName(std::string_view name);

// Sets the level and the sink for every logger, present and future. An empty file means stderr.
void configureLogging(int level, const std::string& file = "");

// The process-wide effective level as a Python number (30 until configured).
int effectiveLevel();

// Writes out what the sinks hold (before the process ends without running destructors).
void flushLogs();

// The named logger, created on first use with the process-wide level and format. Every record
// is one line: control characters in a message (a newline or an escape sequence in a name a
// client sent) are written escaped, a newline as \n, others as \xHH or \uHHHH.
Logger logger(const std::string& name);

// Logs a text whose line breaks are the program's own, written as they are. Nothing a client
// sent may be part of it.
void logOwnLines(const Logger& log, int level, std::string_view text);

// The text with its control characters (C0, DEL, C1) escaped as log lines write them.
std::string escapeControls(std::string_view text);

}  // namespace qv
