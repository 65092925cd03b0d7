#include "webapp/mock/mock_channel.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "webapp/mock/mock_random.hpp"

namespace qv::mock {
namespace {

// Lists shorter than this are never trimmed: the check would cost more than the memory.
constexpr std::size_t kTrimThreshold = 4096;

bool isReadOnly(std::string_view name) { return name == "channelNumber" || name == "tags"; }

[[noreturn]] void throwNoField(std::string_view name) {
  throw AttributeError(fmt::format("'Channel' object has no attribute '{}'", name));
}

}  // namespace

MockChannel::MockChannel(int channelNumber, std::int64_t deadTime)
    : deadTime(deadTime), channelNumber_(channelNumber), dropCheckAt_(kTrimThreshold) {}

const Api& MockChannel::classApi() {
  static const Api api = Api().def("getTags", &MockChannel::getTags);
  return api;
}

const std::vector<std::int64_t>& MockChannel::getTags() {
  if (randomEngine()() >> 63) {
    const std::int64_t now = mockNowPs();
    tags_.push_back(tags_.empty() ? now : std::max(now, tags_.back()));
    if (tags_.size() >= dropCheckAt_) dropUnneededTags();
  }
  return tags_;
}

void MockChannel::addReader(const TagReader& reader) { readers_.push_back(&reader); }

void MockChannel::removeReader(const TagReader& reader) { std::erase(readers_, &reader); }

void MockChannel::dropUnneededTags() {
  // Without readers only the newest tag is kept, for a measurement made later.
  std::int64_t keepFrom = tags_.back();
  for (const TagReader* reader : readers_) keepFrom = std::min(keepFrom, reader->oldestTagNeeded());
  const auto firstKept = std::lower_bound(tags_.begin(), tags_.end(), keepFrom);
  dropped_ += static_cast<std::uint64_t>(firstKept - tags_.begin());
  tags_.erase(tags_.begin(), firstKept);
  // Checked again once the list has doubled: trimming costs amortised constant time per tag.
  dropCheckAt_ = std::max(kTrimThreshold, 2 * tags_.size());
}

Value MockChannel::field(std::string_view name) const {
  if (name == "channelNumber") return channelNumber_;
  if (name == "deadTime") return deadTime;
  if (name == "inputDelay") return inputDelay;
  if (name == "testSignal") return testSignal;
  if (name == "triggerLevel") return triggerLevel;
  if (name == "eventDivider") return eventDivider;
  if (name == "tags") return tags_;
  throwNoField(name);
}

void MockChannel::setField(std::string_view name, const Value& value) {
  // The same conversions as the typed setters reached by name.
  constexpr std::string_view op = "channelSetter";
  if (name == "deadTime") {
    deadTime = detail::fromValue<std::int64_t>(op, "value", value);
  } else if (name == "inputDelay") {
    inputDelay = detail::fromValue<std::int64_t>(op, "value", value);
  } else if (name == "testSignal") {
    testSignal = detail::fromValue<bool>(op, "value", value);
  } else if (name == "triggerLevel") {
    triggerLevel = detail::fromValue<double>(op, "value", value);
  } else if (name == "eventDivider") {
    eventDivider = detail::fromValue<std::int64_t>(op, "value", value);
  } else if (isReadOnly(name)) {
    throw AttributeError(fmt::format("'Channel' attribute '{}' is read-only", name));
  } else {
    throwNoField(name);
  }
}

}  // namespace qv::mock
