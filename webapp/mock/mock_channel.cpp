#include "webapp/mock/mock_channel.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "webapp/mock/mock_random.hpp"

namespace qv::mock {
namespace {

double wallClockSeconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

bool isReadOnly(std::string_view name) { return name == "channelNumber" || name == "tags"; }

[[noreturn]] void throwNoField(std::string_view name) {
  throw AttributeError(fmt::format("'Channel' object has no attribute '{}'", name));
}

}  // namespace

MockChannel::MockChannel(int channelNumber, std::int64_t deadTime)
    : deadTime(deadTime), channelNumber_(channelNumber) {}

const Api& MockChannel::classApi() {
  static const Api api = Api().def("getTags", &MockChannel::getTags);
  return api;
}

const std::vector<double>& MockChannel::getTags() {
  if (std::bernoulli_distribution{0.5}(randomEngine())) {
    // The wall clock may step back; the list must not.
    double now = wallClockSeconds();
    tags_.push_back(tags_.empty() ? now : std::max(now, tags_.back()));
  }
  return tags_;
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
