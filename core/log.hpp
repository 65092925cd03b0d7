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

// The named logger, created on first use with the process-wide level and format.
Logger logger(const std::string& name);

}  // namespace qv
