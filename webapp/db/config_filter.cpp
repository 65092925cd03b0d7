#include "webapp/db/config_filter.hpp"

#include <nlohmann/json.hpp>
#include <string_view>

#include "core/log.hpp"

namespace qv::db {
namespace {

std::vector<std::string> splitPath(std::string_view path) {
  std::vector<std::string> parts;
  while (true) {
    const auto dot = path.find('.');
    parts.emplace_back(path.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    path.remove_prefix(dot + 1);
  }
}

bool isMapping(const Value* node) { return node != nullptr && node->is_object(); }

// One step; false when nothing is left to remove from. A null pointer stands for a missing value.
bool step(std::vector<Value*>& nodes, const std::string& key) {
  for (Value* node : nodes) {
    if (!isMapping(node)) return true;  // skipped: the nodes stay as they were
  }
  for (Value*& node : nodes) {
    auto it = node->find(key);
    node = it == node->end() ? nullptr : &*it;
  }
  if (nodes.empty() || nodes.front() == nullptr || !nodes.front()->is_array()) return true;
  std::vector<Value*> items;
  for (Value* node : nodes) {
    if (node == nullptr || !node->is_array()) continue;
    for (Value& item : *node) items.push_back(&item);
  }
  nodes = std::move(items);
  return !nodes.empty();
}

}  // namespace

const std::vector<std::string>& config_ignore() {
  static const std::vector<std::string> paths = {
      "quolvars.settings.dac_range",
      "quolvars.settings.model",
      "quolvars.channels.virtual",
      "quolvars.measurements.init_settings.max",
      "quolvars.measurements.init_settings.min",
      "quolvars.measurements.init_settings.required",
      "quolvars.measurements.init_settings.displayName",
      "quolvars.measurements.init_settings.undefValue",
      "quolvars.measurements.init_settings.defaultUnit",
      "quolvars.measurements.init_settings.defaultValue",
      "quolvars.measurements.init_settings.step",
      "quolvars.measurements.init_settings.valueUnit",
      "quolvars.measurements.init_settings.unit",
      "quolvars.measurements.settings",
      "quolvars.measurements.qvId",
      "quolvars.measurements.isRunning",
      "quolvars.measurements.recording",
      "quolvars.measurements.id",
      "quolvars.measurements.init_settings.options",
      "quolvars.measurements.init_settings.inputType",
      "quolvars.measurements.json_settings.runStartForInfo.durationUnit",
      "quolvars.measurements.json_settings.runStartForInfo.counter",
  };
  return paths;
}

void filterOutKeys(Value& document, const std::vector<std::string>& paths) {
  const Logger log = logger("utils:filter");
  log->debug("Filtering...");
  for (const std::string& path : paths) {
    std::vector<std::string> steps = splitPath(path);
    const std::string key = std::move(steps.back());
    steps.pop_back();
    std::vector<Value*> nodes;
    if (document.is_object()) {
      nodes.push_back(&document);
    } else if (document.is_array()) {
      for (Value& item : document) nodes.push_back(&item);
    }
    bool reachable = true;
    for (const std::string& s : steps) {
      if (!(reachable = step(nodes, s))) break;
    }
    if (reachable) {
      for (Value* node : nodes) {
        if (isMapping(node)) node->erase(key);
      }
    }
    log->debug("Filtering done");
  }
}

}  // namespace qv::db
