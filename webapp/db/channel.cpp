#include "webapp/db/channel.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/pyhelpers.hpp"
#include "webapp/db/quolvar_all.hpp"

namespace qv::db {
namespace {

template <std::size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

Channel::Channel(QuolvarAll& entry, int number)
    : DatabaseEntity("Channel", entry.importQuolvar()), number_(number), entry_(entry) {
  name_ = std::to_string(getPhysicalChannel());
  virtual_ = isVirtual();
}

const Api& Channel::classApi() {
  static const Api api = Api(DatabaseEntity::classApi())
                             .def("getNumber", &Channel::getNumber)
                             .def("getPhysicalChannel", &Channel::getPhysicalChannel)
                             .def("isVirtual", &Channel::isVirtual)
                             .def("getSettings", &Channel::getSettings)
                             .def("setSettings", &Channel::setSettings, {arg("settings")});
  return api;
}

int Channel::getPhysicalChannel() {
  const auto& all = entry_.getAllChannels();
  if (std::find(all.begin(), all.end(), number_) == all.end()) return lib::CHANNEL_UNUSED;
  const int inverted = entry_.getInvertedChannel(number_);
  return entry_.getChannelNumberScheme() == lib::QV_CHANNEL_NUMBER_SCHEME_ONE ? std::max(number_, inverted)
                                                                              : std::min(number_, inverted);
}

bool Channel::isVirtual() {
  const auto& all = entry_.getAllChannels();
  if (std::find(all.begin(), all.end(), number_) == all.end()) return true;
  return number_ != getPhysicalChannel();
}

Value Channel::getSettings() {
  // Read for every channel of every settings request: the members are appended in order, as the
  // keys are distinct by construction, instead of being looked up one by one.
  Value out = Value::object();
  auto& members = out.get_ref<Value::object_t&>();
  members.reserve(CHANNEL_SETTINGS_NAMES.size() + 3);
  const Call number{{Value(number_)}};  // one call for every getter of this channel
  members.emplace_back("channelNumber", number.args[0]);
  for (std::size_t i = 0; i < CHANNEL_SETTINGS_NAMES.size(); ++i) {
    Value value = entry_.channelSetting(i, number);
    members.emplace_back(std::string(CHANNEL_SETTINGS_NAMES[i]), std::move(value));
  }
  members.emplace_back("name", name_);
  members.emplace_back("virtual", virtual_);
  return out;
}

Value Channel::setSettings(const Value& mappings) {
  auto plan = planSettings(mappings);
  if (!plan) return nullptr;
  applySettings(*plan);
  return true;
}

void Channel::requireList(const Value& mappings) {
  if (!mappings.is_array()) {
    throw TypeError("Channel settings must be a list of mappings, not " + typeName(mappings));
  }
}

std::int64_t Channel::numberOf(const Value& mapping) {
  if (!mapping.is_object() || !mapping.contains("channelNumber")) {
    throw Error("We need a channelNumber to call channel setter functions!");
  }
  return toInt(mapping.at("channelNumber"));
}

Channel::Plan Channel::readMapping(const Value& mapping) {
  Plan plan;
  plan.number = numberOf(mapping);
  for (auto it = mapping.begin(); it != mapping.end(); ++it) {
    const std::string& key = it.key();
    if (among(CHANNEL_SETTINGS_NAMES, key)) {
      plan.writes.push_back({key, convertSetting(plan.number, key, it.value())});
    } else if (key == "name") {
      plan.name = it.value();
    } else if (key == "virtual") {
      plan.virtualFlag = it.value();
    }
  }
  return plan;
}

std::vector<Channel::Plan> Channel::readMappings(const Value& mappings) {
  requireList(mappings);
  std::vector<Plan> plans;
  plans.reserve(mappings.size());
  for (const Value& mapping : mappings) plans.push_back(readMapping(mapping));
  return plans;
}

std::optional<Channel::Plan> Channel::planFrom(const std::vector<Plan>& plans) {
  const auto found =
      std::find_if(plans.begin(), plans.end(), [&](const Plan& p) { return p.number == number_; });
  if (found == plans.end()) return std::nullopt;
  Plan plan = *found;
  if (isVirtual()) {
    std::erase_if(plan.writes, [](const Plan::Write& w) { return among(PHYSICAL_SETTINGS, w.setting); });
  }
  return plan;
}

std::optional<Channel::Plan> Channel::planSettings(const Value& mappings) {
  requireList(mappings);
  for (const Value& mapping : mappings) {
    if (numberOf(mapping) == number_) return planFrom({readMapping(mapping)});
  }
  return std::nullopt;
}

void Channel::applySettings(const Plan& plan) {
  // The channel's own number, not the number as it was sent ("3", 3.0).
  for (const auto& write : plan.writes)
    entry_.quolvarObjectSetter(write.setting, {Value(number_), write.value});
  if (plan.name) name_ = *plan.name;
  if (plan.virtualFlag) virtual_ = *plan.virtualFlag;
}

Value Channel::convertSetting(std::int64_t channel, std::string_view setting, const Value& value) {
  const auto context = [&](const Error& e) {
    return fmt::format("Channel {} {}: {}", channel, setting, e.what());
  };
  try {
    if (setting == "testSignal") {
      // Passed on as it is, so it must already be what the library's switch takes.
      if (!value.is_boolean()) throw TypeError("a test signal is True or False, not " + typeName(value));
      return value;
    }
    if (setting == "triggerLevel") return toFloat(value);
    return toInt(value);
  } catch (const ValueError& e) {
    throw ValueError(context(e));
  } catch (const TypeError& e) {
    throw TypeError(context(e));
  }
}

}  // namespace qv::db
