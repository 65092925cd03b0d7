#include "webapp/live_hub.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/cbor_wire.hpp"
#include "core/errors.hpp"
#include "core/json_wire.hpp"
#include "core/log.hpp"
#include "core/pyhelpers.hpp"
#include "core/value.hpp"
#include "webapp/db/change_log.hpp"
#include "webapp/db/measurement_classes.hpp"
#include "webapp/db/measurement_entry.hpp"
#include "webapp/db/qvdb.hpp"
#include "webapp/db/run_watch.hpp"

namespace qv::web {

namespace {

const Logger& liveLogger() {
  static const Logger log = logger("live");
  return log;
}

std::shared_ptr<const std::string> shared(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

// A member of a client's message, or the default when it is absent.
const Value& member(const Value& message, const char* name, const Value& otherwise) {
  const auto found = message.find(name);
  return found == message.end() ? otherwise : *found;
}

LiveFormat formatNamed(const Value& format) {
  if (format == "cbor") return LiveFormat::Cbor;
  if (format == "json") return LiveFormat::Json;
  throw ValueError("format must be \"cbor\" or \"json\", not " + toWire(format));
}

std::chrono::milliseconds intervalOf(double rate) {
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::lround(1000.0 / rate)));
}

}  // namespace

LiveHub::LiveHub(db::QVDB& db, EventLoop& loop, Options options)
    : db_(db), loop_(loop), options_(std::move(options)) {
  db::changeLog().onNotice([this](const db::Notice& notice) { noticed(notice); });
}

LiveHub::~LiveHub() {
  *alive_ = false;
  db::changeLog().onNotice({});
}

void LiveHub::every(std::chrono::milliseconds period, std::function<void()> fn) {
  loop_.after(period, [this, alive = std::weak_ptr<bool>(alive_), period, fn = std::move(fn)]() mutable {
    if (alive.expired()) return;
    fn();
    every(period, std::move(fn));
  });
}

void LiveHub::start() {
  every(options_.runWatch, [this] { db::runWatch().check(db_); });
  every(options_.rateReading, [this] { history_.read(db_, secondsNow()); });
}

void LiveHub::opened(const std::shared_ptr<http::LiveConnection>& connection) {
  connections_[connection.get()] = connection;
  send(*connection, greetingText(db::changeLog()));
}

void LiveHub::closed(http::LiveConnection& connection) {
  for (auto it = feeds_.begin(); it != feeds_.end();) {
    std::erase_if(it->second.subscribers, [&](const Subscriber& s) { return s.connection == &connection; });
    it = it->second.subscribers.empty() ? feeds_.erase(it) : std::next(it);
  }
  connections_.erase(&connection);
}

// A client that cannot take its notices as fast as they come is asked to re-read everything
// instead: its queue stays bounded and it misses nothing.
void LiveHub::send(http::LiveConnection& connection, std::string text) {
  if (!connection.sendText(shared(std::move(text))))
    connection.replaceTexts(shared(resyncText(db::changeLog())));
}

void LiveHub::broadcast(const std::shared_ptr<const std::string>& text) {
  std::shared_ptr<const std::string> resync;
  for (auto& [raw, connection] : connections_) {
    if (connection->sendText(text)) continue;
    if (!resync) resync = shared(resyncText(db::changeLog()));
    connection->replaceTexts(resync);
  }
}

void LiveHub::noticed(const db::Notice& notice) {
  if (!connections_.empty()) broadcast(shared(noticeText(notice)));
  if (notice.what == "measurement" && notice.action == "removed") {
    for (const std::string& id : notice.ids) {
      endFeed(id, "removed");
      history_.forget(id);
    }
  }
}

void LiveHub::received(http::LiveConnection& connection, std::string_view text) {
  try {
    const Value message = parseJson(text, 1000);
    if (!message.is_object()) throw ValueError("a message is a JSON object");
    const Value& kind = member(message, "kind", nullptr);
    if (kind == "resume") return resume(connection, message);
    if (kind == "subscribe") return subscribe(connection, message);
    if (kind == "unsubscribe") {
      unsubscribe(connection, textOf(getKey(message, "measurement")));
      return;
    }
    throw ValueError("unknown kind: " + toWire(kind));
  } catch (const std::exception& e) {
    send(connection, errorText(e.what()));
  }
}

void LiveHub::resume(http::LiveConnection& connection, const Value& message) {
  const db::ChangeLog& log = db::changeLog();
  const Value& runId = getKey(message, "runId");
  const std::int64_t revision = toInt(getKey(message, "revision"));
  const auto missed =
      runId == log.runId() && revision >= 0 ? log.since(static_cast<std::uint64_t>(revision)) : std::nullopt;
  if (!missed) return send(connection, resyncText(log));
  for (const db::Notice& notice : *missed) send(connection, noticeText(notice));
}

void LiveHub::subscribe(http::LiveConnection& connection, const Value& message) {
  const std::string id = textOf(getKey(message, "measurement"));
  const double rate = toFloat(member(message, "rate", kDefaultRate));
  if (!(rate > 0)) throw ValueError("rate must be above 0");
  const LiveFormat format = formatNamed(member(message, "format", "cbor"));
  unsubscribe(connection, id);
  db::MeasurementEntry* entry = db_.getMeasurementById(id);
  if (!entry) return send(connection, endedText(id, "unknown"));
  const double taken = std::min(rate, kFastestRate);
  send(connection, subscribedText(id, taken, format));
  if (db::measurementTraits(entry->getPyClassName()).keepsHistory)
    connection.sendFrame(messageFrame(historySlot(id), history_.message(id), format));
  Feed& feed = feeds_[id];
  feed.subscribers.push_back(Subscriber{&connection, intervalOf(taken), format, options_.now()});
  arm(id, feed);
}

bool LiveHub::unsubscribe(http::LiveConnection& connection, const std::string& measurement) {
  connection.dropSlot(dataSlot(measurement));
  connection.dropSlot(historySlot(measurement));
  const auto found = feeds_.find(measurement);
  if (found == feeds_.end()) return false;
  auto& subscribers = found->second.subscribers;
  const auto before = subscribers.size();
  std::erase_if(subscribers, [&](const Subscriber& s) { return s.connection == &connection; });
  const bool had = subscribers.size() != before;
  if (subscribers.empty()) feeds_.erase(found);
  return had;
}

void LiveHub::endFeed(const std::string& measurement, const std::string& reason) {
  const auto found = feeds_.find(measurement);
  if (found == feeds_.end()) return;
  const std::vector<Subscriber> subscribers = std::move(found->second.subscribers);
  feeds_.erase(found);
  for (const Subscriber& s : subscribers) {
    s.connection->dropSlot(dataSlot(measurement));
    s.connection->dropSlot(historySlot(measurement));
    send(*s.connection, endedText(measurement, reason));
  }
}

std::chrono::milliseconds LiveHub::fastest(const Feed& feed) {
  auto interval = std::chrono::milliseconds::max();
  for (const Subscriber& s : feed.subscribers) interval = std::min(interval, s.interval);
  return interval;
}

// A feed ticks at its fastest subscriber's interval; a faster subscriber starts a new chain of
// ticks, and the old chain ends at its next tick.
void LiveHub::arm(const std::string& measurement, Feed& feed) {
  const auto interval = fastest(feed);
  const bool faster = feed.epoch == 0 || interval < feed.period;
  feed.period = interval;
  if (!faster) return;
  feed.epoch = ++epochs_;
  loop_.after(interval, [this, alive = std::weak_ptr<bool>(alive_), measurement, epoch = feed.epoch] {
    if (!alive.expired()) tick(measurement, epoch);
  });
}

struct LiveHub::Batch {
  std::vector<std::pair<http::LiveConnection*, LiveFormat>> due;
  bool formats[2] = {false, false};
  Value data;
  double readAt = 0;
  std::shared_ptr<const http::LiveFrame> frames[2];
  void encode(const std::string& measurement);
};

// One read for every subscriber due, one encoding per format; a read whose text would hold the
// loop for a millisecond or more is encoded on a worker, and the feed reads nothing more until
// those frames have gone out.
void LiveHub::tick(const std::string& measurement, std::uint64_t epoch) {
  const auto found = feeds_.find(measurement);
  if (found == feeds_.end() || found->second.epoch != epoch) return;
  Feed& feed = found->second;
  if (!db_.getMeasurementById(measurement)) return endFeed(measurement, "removed");
  const auto now = options_.now();
  const auto slack = feed.period / 2;
  auto batch = std::make_shared<Batch>();
  for (Subscriber& s : feed.subscribers) {
    if (feed.encoding || now + slack < s.due) continue;
    batch->due.push_back({s.connection, s.format});
    batch->formats[static_cast<int>(s.format)] = true;
    s.due = now + s.interval;
  }
  if (!batch->due.empty()) {
    try {
      batch->data = db_.runMeasurementFunction(measurement, "getData", Call{});
      batch->readAt = secondsNow();
      ++dataReads_;
      if (options_.offload && estimatedWireText(batch->data) >= kEncodeOnLoopBytes) {
        feed.encoding = true;
        options_.offload([batch, measurement] { batch->encode(measurement); },
                         [this, alive = std::weak_ptr<bool>(alive_), batch, measurement] {
                           if (!alive.expired()) deliver(measurement, *batch);
                         });
      } else {
        batch->encode(measurement);
        deliver(measurement, *batch);
      }
    } catch (const std::exception& e) {
      liveLogger()->warn("Reading measurement {} for its subscribers failed: {}", measurement, e.what());
    }
  }
  feed.period = fastest(feed);  // a subscriber may have gone
  loop_.after(feed.period, [this, alive = std::weak_ptr<bool>(alive_), measurement, epoch] {
    if (!alive.expired()) tick(measurement, epoch);
  });
}

void LiveHub::Batch::encode(const std::string& measurement) {
  for (const LiveFormat format : {LiveFormat::Cbor, LiveFormat::Json}) {
    const int i = static_cast<int>(format);
    if (formats[i])
      frames[i] = dataFrame(measurement, readAt, format,
                            shared(format == LiveFormat::Cbor ? toCbor(data) : toWire(data)));
  }
  discard(data);
}

// To the subscribers the batch was read for that are still subscribed in the same format.
void LiveHub::deliver(const std::string& measurement, const Batch& batch) {
  const auto found = feeds_.find(measurement);
  if (found == feeds_.end()) return;
  found->second.encoding = false;
  for (const auto& due : batch.due) {  // not a structured binding: clang 14 cannot capture one
    const auto& subscribers = found->second.subscribers;
    if (std::any_of(subscribers.begin(), subscribers.end(),
                    [&](const Subscriber& s) { return s.connection == due.first && s.format == due.second; }))
      due.first->sendFrame(batch.frames[static_cast<int>(due.second)]);
  }
}

}  // namespace qv::web
