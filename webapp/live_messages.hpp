#pragma once
// The live channel's messages as they go out: JSON texts, and data frames in CBOR or JSON whose
// head is written for each connection.
#include <cstdint>
#include <memory>
#include <string>

#include "core/value.hpp"
#include "webapp/db/change_log.hpp"
#include "webapp/http/live_channel.hpp"

namespace qv::web {

enum class LiveFormat { Cbor, Json };

// Seconds since 1970 (UTC), with the fraction.
double secondsNow();

std::string greetingText(const db::ChangeLog& log);
std::string noticeText(const db::Notice& notice);
std::string resyncText(const db::ChangeLog& log);
std::string endedText(const std::string& measurement, const std::string& reason);
std::string errorText(const std::string& message);
std::string subscribedText(const std::string& measurement, double rate, LiveFormat format);

// {"kind": "data", "measurement", "time", "skipped", "data": <body>}; the body is the data
// already encoded in the format (toCbor or toWire), shared by every connection.
std::shared_ptr<const http::LiveFrame> dataFrame(const std::string& measurement, double time,
                                                 LiveFormat format, std::shared_ptr<const std::string> body);
// The whole message in one frame of its own slot ("history <id>"), sent once.
std::shared_ptr<const http::LiveFrame> messageFrame(std::string slot, const Value& message,
                                                    LiveFormat format);

// The slot of a measurement's data frames on a connection.
inline std::string dataSlot(const std::string& measurement) { return "data " + measurement; }
inline std::string historySlot(const std::string& measurement) { return "history " + measurement; }

}  // namespace qv::web
