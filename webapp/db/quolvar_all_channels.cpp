// The channel operations of an instrument entry, for both numbering schemes.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "core/pyhelpers.hpp"
#include "webapp/db/channel.hpp"
#include "webapp/db/quolvar_all.hpp"

namespace qv::db {
namespace {

constexpr const char* kNoChannels =
    "The settings for the Quolvar must have a key                     named 'channels'";

bool schemeOne(int scheme) { return scheme == lib::QV_CHANNEL_NUMBER_SCHEME_ONE; }

// "get" and the setting with its first letter in upper case, for each channel setting.
const std::vector<std::string>& channelGetterNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (std::string_view setting : Channel::CHANNEL_SETTINGS_NAMES) {
      std::string name = "get" + std::string(setting);
      name[3] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[3])));
      out.push_back(std::move(name));
    }
    return out;
  }();
  return names;
}

}  // namespace

// Scheme ONE lists the falling edges (negative numbers) first, then the rising edges; scheme
// ZERO lists the rising edges first. An odd list leaves its middle element to the second half.
std::vector<int> QuolvarAll::getChannelsRisingEdge() const {
  const auto half = allChannels_.begin() + static_cast<std::ptrdiff_t>(allChannels_.size() / 2);
  if (schemeOne(channelNumberScheme_)) return {half, allChannels_.end()};
  return {allChannels_.begin(), half};
}

std::vector<int> QuolvarAll::getChannelsFallingEdge() const {
  const auto half = allChannels_.begin() + static_cast<std::ptrdiff_t>(allChannels_.size() / 2);
  if (schemeOne(channelNumberScheme_)) return {std::make_reverse_iterator(half), allChannels_.rend()};
  return {half, allChannels_.end()};
}

void QuolvarAll::buildChannels() {
  std::vector<int> order;
  if (schemeOne(channelNumberScheme_)) {
    // Each input's rising edge, then its falling edge: 1, -1, 2, -2, ...
    const auto rising = getChannelsRisingEdge();
    const auto falling = getChannelsFallingEdge();
    for (std::size_t i = 0; i < std::min(rising.size(), falling.size()); ++i) {
      order.push_back(rising[i]);
      order.push_back(falling[i]);
    }
  } else {
    order = allChannels_;
  }
  channels_.clear();
  physicalChannels_.clear();
  for (int number : order) {
    channels_.push_back(std::make_unique<Channel>(*this, number));
    physicalChannels_.push_back(channels_.back()->getPhysicalChannel());
  }
  std::sort(physicalChannels_.begin(), physicalChannels_.end());
  physicalChannels_.erase(std::unique(physicalChannels_.begin(), physicalChannels_.end()),
                          physicalChannels_.end());
}

int QuolvarAll::getInvertedChannel(int channel) { return object().getInvertedChannel(channel); }

int QuolvarAll::getInvertedChannelForSettings(const Value& channel) {
  const std::int64_t number = toInt(channel);
  if (number < INT32_MIN || number > INT32_MAX) {
    throw ValueError(fmt::format("Channel number out of range: {}", number));
  }
  return getInvertedChannel(static_cast<int>(number));
}

std::vector<Channel*> QuolvarAll::getChannelObjects() {
  std::vector<Channel*> out;
  out.reserve(channels_.size());
  for (const auto& channel : channels_) out.push_back(channel.get());
  return out;
}

Value QuolvarAll::channelSetting(std::size_t setting, const Call& channel) {
  lib::Instrument& instrument = object();
  const std::vector<std::string>& names = channelGetterNames();
  if (channelGetters_.empty()) {
    for (const std::string& name : names) channelGetters_.push_back(instrument.api().find(name));
  }
  const Api::Invoker* getter = channelGetters_.at(setting);
  // A missing getter fails as a lookup by name does.
  if (!getter)
    return quolvarObjectGetter(std::string(Channel::CHANNEL_SETTINGS_NAMES.at(setting)), channel.args[0]);
  return Api::invoke(*getter, instrument, names[setting], channel);
}

Value QuolvarAll::getChannelSettings() {
  Value out = Value::array();
  for (const auto& channel : channels_) out.push_back(channel->getSettings());
  return out;
}

void QuolvarAll::setChannelSettings(const Value& settings) {
  const Value& mappings = getKeyValue(settings, "channels");
  if (!truthy(mappings)) throw Error(kNoChannels);
  // Every mapping is read before any channel is written, so a list with one bad value changes
  // nothing.
  applyChannelSettings(Channel::readMappings(mappings));
}

void QuolvarAll::applyChannelSettings(const std::vector<Channel::Plan>& mappings) {
  std::vector<std::pair<Channel*, Channel::Plan>> plans;
  for (const auto& channel : channels_) {
    if (auto plan = channel->planFrom(mappings)) plans.emplace_back(channel.get(), std::move(*plan));
  }
  for (const auto& [channel, plan] : plans) channel->applySettings(plan);
}

}  // namespace qv::db
