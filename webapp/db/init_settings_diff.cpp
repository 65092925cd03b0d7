#include "webapp/db/init_settings_diff.hpp"

#include <nlohmann/json.hpp>
#include <vector>

#include "core/pyhelpers.hpp"

namespace qv::db {
namespace {

bool same(const Value& a, const Value& b, bool ordered);

bool sameUnorderedLists(const Value& a, const Value& b) {
  if (a.size() != b.size()) return false;
  // Lists here hold a few records: pairing them off one by one is cheap and counts repeats.
  std::vector<bool> taken(b.size(), false);
  for (const Value& item : a) {
    bool matched = false;
    for (std::size_t j = 0; j < b.size() && !matched; ++j) {
      if (!taken[j] && same(item, b[j], false)) taken[j] = matched = true;
    }
    if (!matched) return false;
  }
  return true;
}

bool sameMappings(const Value& a, const Value& b, bool ordered) {
  if (a.size() != b.size()) return false;
  for (auto it = a.begin(); it != a.end(); ++it) {
    const auto other = b.find(it.key());
    if (other == b.end()) return false;
    if (!same(it.value(), *other, ordered || it.key() == "value")) return false;
  }
  return true;
}

bool same(const Value& a, const Value& b, bool ordered) {
  if (a.is_number() && b.is_number()) return pyEqual(a, b);
  if (a.type() != b.type()) return false;
  if (a.is_object()) return sameMappings(a, b, ordered);
  if (a.is_array()) {
    if (!ordered) return sameUnorderedLists(a, b);
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same(a[i], b[i], true)) return false;
    }
    return true;
  }
  return a == b;
}

// The first place where the incoming list has no match, named like "[2]" or "[2]['value']".
std::string locate(const Value& stored, const Value& incoming) {
  if (!stored.is_array() || !incoming.is_array()) return "root";
  for (std::size_t i = 0; i < incoming.size(); ++i) {
    const Value& record = incoming[i];
    bool found = false;
    for (const Value& candidate : stored) found = found || same(record, candidate, false);
    if (found) continue;
    std::string where = "[" + std::to_string(i) + "]";
    if (record.is_object() && record.contains("value")) where += "['value'] = " + textOf(record["value"]);
    return where;
  }
  return "length " + std::to_string(stored.size()) + " -> " + std::to_string(incoming.size());
}

}  // namespace

std::optional<std::string> initSettingsDifference(const Value& stored, const Value& incoming) {
  if (same(stored, incoming, false)) return std::nullopt;
  return locate(stored, incoming);
}

}  // namespace qv::db
