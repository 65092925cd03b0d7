#include "webapp/live_messages.hpp"

#include <chrono>

#include "core/cbor_wire.hpp"
#include "core/json_wire.hpp"

namespace qv::web {

double secondsNow() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string greetingText(const db::ChangeLog& log) {
  return toWire(Value{{"kind", "greeting"},
                      {"runId", log.runId()},
                      {"revision", log.revision()},
                      {"serverTime", secondsNow()}});
}

std::string noticeText(const db::Notice& notice) {
  return toWire(Value{{"kind", "notice"},
                      {"revision", notice.revision},
                      {"what", notice.what},
                      {"ids", notice.ids},
                      {"action", notice.action}});
}

std::string resyncText(const db::ChangeLog& log) {
  return toWire(Value{{"kind", "resync"}, {"runId", log.runId()}, {"revision", log.revision()}});
}

std::string endedText(const std::string& measurement, const std::string& reason) {
  return toWire(Value{{"kind", "ended"}, {"measurement", measurement}, {"reason", reason}});
}

std::string errorText(const std::string& message) {
  return toWire(Value{{"kind", "error"}, {"message", message}});
}

std::string subscribedText(const std::string& measurement, double rate, LiveFormat format) {
  return toWire(Value{{"kind", "subscribed"},
                      {"measurement", measurement},
                      {"rate", rate},
                      {"format", format == LiveFormat::Cbor ? "cbor" : "json"}});
}

namespace {

// The message's members before "data", as the start of an object of one member more whose last
// member is "data": its value follows.
std::string headBeforeData(const Value& members, LiveFormat format) {
  if (format == LiveFormat::Json) {
    std::string text = toWire(members);
    text.pop_back();  // the closing brace
    return text + ", \"data\": ";
  }
  std::string bytes = toCbor(members);  // a map of fewer than 23 members: its count is in its first byte
  bytes[0] = static_cast<char>(static_cast<unsigned char>(bytes[0]) + 1);
  return bytes + toCbor(Value("data"));
}

}  // namespace

std::shared_ptr<const http::LiveFrame> dataFrame(const std::string& measurement, double time,
                                                 LiveFormat format, std::shared_ptr<const std::string> body) {
  auto frame = std::make_shared<http::LiveFrame>();
  frame->slot = dataSlot(measurement);
  frame->binary = format == LiveFormat::Cbor;
  auto head = [measurement, time, format](std::uint64_t skipped) {
    return headBeforeData(
        Value{{"kind", "data"}, {"measurement", measurement}, {"time", time}, {"skipped", skipped}}, format);
  };
  frame->head = head(0);
  frame->headAfterSkips = std::move(head);
  frame->body = std::move(body);
  // push_back, not = "}": GCC 12 at -O3 warns falsely (-Wstringop-overflow) on that inlined assign
  if (format == LiveFormat::Json) frame->tail.push_back('}');
  return frame;
}

std::shared_ptr<const http::LiveFrame> messageFrame(std::string slot, const Value& message,
                                                    LiveFormat format) {
  auto frame = std::make_shared<http::LiveFrame>();
  frame->slot = std::move(slot);
  frame->binary = format == LiveFormat::Cbor;
  frame->body =
      std::make_shared<const std::string>(format == LiveFormat::Cbor ? toCbor(message) : toWire(message));
  return frame;
}

}  // namespace qv::web
