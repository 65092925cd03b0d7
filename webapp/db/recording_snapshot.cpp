#include "webapp/db/recording_snapshot.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/pyhelpers.hpp"
#include "core/run_id.hpp"
#include "library/loader.hpp"
#include "webapp/db/measurement_entry.hpp"
#include "webapp/db/quolvar_all.hpp"

namespace qv::db {
namespace {

Value quantity(const Value& value, const char* unit) { return Value{{"value", value}, {"unit", unit}}; }

// A library answer that may fail (a virtual instrument without a model): null then.
template <class Read>
Value orNull(Read read) {
  try {
    return read();
  } catch (const std::exception&) {
    return nullptr;
  }
}

bool namesChannels(const std::string& name) {
  return name == "channels" || name == "trigger" || name.find("channel") != std::string::npos;
}

Value measurementPart(MeasurementEntry& entry) {
  Value arguments = Value::object();
  const Value init = entry.getInitSettings();
  for (const Value& record : init) {
    if (!record.is_object() || !record.contains("pyVarName") || !record["pyVarName"].is_string()) continue;
    const std::string name = record["pyVarName"];
    const Value value = record.value("value", Value());
    const std::string unit = argumentUnit(name);
    arguments[name] = unit.empty() ? value : quantity(value, unit.c_str());
  }
  Value display = Value::object();
  for (const Value& record : entry.getExtraSettings()) {
    if (!record.is_object() || !record.contains("pyVarName")) continue;
    const Value& name = record["pyVarName"];
    if (name.is_string() && name != "name" && name != "comments")
      display[name.get<std::string>()] = record.value("value", Value());
  }
  return Value{{"class", entry.getPyClassName()}, {"id", entry.id()},       {"name", entry.getName()},
               {"comments", entry.getComments()}, {"arguments", arguments}, {"display", display}};
}

Value channelPart(Channel& channel, const Value& settings) {
  Value out = Value::object();
  out["channel"] = channel.getNumber();
  out["input"] = channel.getPhysicalChannel();
  out["name"] = settings.value("name", Value());
  out["falling_edge"] = settings.value("virtual", Value());
  out["test_signal"] = settings.value("testSignal", Value());
  out["trigger_level"] = quantity(settings.value("triggerLevel", Value()), "V");
  out["dead_time"] = quantity(settings.value("deadtime", Value()), "ps");
  out["delay"] = quantity(settings.value("inputDelay", Value()), "ps");
  out["divider"] = settings.value("eventDivider", Value());
  return out;
}

Value channelsPart(MeasurementEntry& entry) {
  QuolvarAll& instrument = entry.getQuolvar();
  std::vector<int> wanted;
  for (int channel : channelsOfArguments(entry.getInitSettings())) {
    wanted.push_back(channel);
    const Value inverted = orNull([&] { return Value(instrument.getInvertedChannel(channel)); });
    if (inverted.is_number_integer()) wanted.push_back(inverted.get<int>());
  }
  Value out = Value::array();
  for (Channel* channel : instrument.getChannelObjects()) {
    const int number = channel->getNumber();
    if (std::find(wanted.begin(), wanted.end(), number) == wanted.end()) continue;
    out.push_back(channelPart(*channel, channel->getSettings()));
  }
  return out;
}

Value instrumentPart(MeasurementEntry& entry) {
  QuolvarAll& instrument = entry.getQuolvar();
  const Value configuration = orNull([&] { return instrument.getBackendConfiguration(); });
  return Value{
      {"serial", instrument.id()},
      {"model", orNull([&] { return instrument.runFunctionByName("getModel", Call{}); })},
      {"resolution", configuration.is_object() ? configuration.value("resolution", Value()) : Value()},
      {"virtual", instrument.getIsVirtual()},
      {"software_clock", instrument.getSoftwareClockState()},
  };
}

}  // namespace

std::string argumentUnit(const std::string& name) {
  if (name.rfind("binwidth", 0) == 0 || name == "window_size") return "ps";
  if (name == "exp_start" || name == "exp_stop") return "log10(s)";
  return "";
}

std::vector<int> channelsOfArguments(const Value& initSettings) {
  std::vector<int> channels;
  const auto add = [&channels](const Value& v) {
    if (!v.is_number_integer()) return;
    const int channel = v.get<int>();
    if (channel != lib::CHANNEL_UNUSED &&
        std::find(channels.begin(), channels.end(), channel) == channels.end())
      channels.push_back(channel);
  };
  if (!initSettings.is_array()) return channels;
  for (const Value& record : initSettings) {
    if (!record.is_object() || !record.contains("pyVarName") || !record["pyVarName"].is_string()) continue;
    if (!namesChannels(record["pyVarName"].get<std::string>())) continue;
    const Value value = record.value("value", Value());
    if (value.is_array()) {
      for (const Value& v : value) add(v);
    } else {
      add(value);
    }
  }
  return channels;
}

ValueUnits valueUnits(const Value& snapshot) {
  const Value& measurement = snapshot.value("measurement", Value::object());
  const std::string cls = measurement.value("class", "");
  const Value normalized =
      measurement.value("display", Value::object()).value("ifDataNormalized", Value(false));
  if (cls == "Countrate") return {"counts/s", ""};
  if (cls == "Counter") return {normalized == true ? "counts/s" : "counts", "ps"};
  if (cls == "Correlation") return {normalized == true ? "" : "counts", "ps"};  // g(2) has no unit
  if (cls == "HistogramLogBins")
    return {normalized == "ps" ? "counts/ps" : normalized == "g2" ? "" : "counts", "ps"};
  return {"counts", "ps"};
}

std::vector<std::string> rowLabels(const Value& snapshot) {
  std::vector<std::string> labels;
  const Value& arguments = snapshot.value("measurement", Value::object()).value("arguments", Value::object());
  const Value& channels = snapshot.value("channels", Value::array());
  if (!arguments.contains("channels") || !arguments["channels"].is_array() || !channels.is_array())
    return labels;
  for (const Value& number : arguments["channels"]) {
    const auto found = std::find_if(channels.begin(), channels.end(), [&](const Value& c) {
      return c.is_object() && c.value("channel", Value()) == number;
    });
    std::string label = textOf(number);
    if (found != channels.end()) {
      const Value name = found->value("name", Value());
      if (name.is_string() && name != textOf(found->value("input", Value())) &&
          !name.get<std::string>().empty())
        label = name.get<std::string>() + " (" + label + ")";
      label += found->value("falling_edge", Value(false)) == true ? " \u2193" : " \u2191";
    }
    labels.push_back(label);
  }
  return labels;
}

Value recordingSnapshot(MeasurementEntry& entry, const std::string& startTime) {
  return Value{
      {"measurement", measurementPart(entry)},
      // A library that fails to answer leaves its part out, never the recording.
      {"channels", orNull([&] { return channelsPart(entry); })},
      {"instrument", orNull([&] { return instrumentPart(entry); })},
      {"software",
       {{"server_version", QV_SERVER_VERSION},
        {"library_version", orNull([] { return Value(lib::instrumentLibrary().getVersion()); })}}},
      {"server_run_id", serverRunId()},
      {"start_time", startTime},
  };
}

}  // namespace qv::db
