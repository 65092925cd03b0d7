#include "webapp/db/init_settings_diff.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "core/float_text.hpp"
#include "core/pyhelpers.hpp"

namespace qv::db {
namespace {

// Gives every distinct structure one number, so two values are the same exactly when their
// numbers are. A list whose order does not count is keyed by its items' numbers sorted, so
// comparing lists costs a sort instead of pairing items off one by one (quadratic at each level).
class Shapes {
 public:
  std::int64_t of(const Value& v, bool ordered) {
    if (v.is_object()) {
      std::vector<std::pair<std::int64_t, std::int64_t>> members;
      members.reserve(v.size());
      for (auto it = v.begin(); it != v.end(); ++it)
        members.emplace_back(leaf('k', it.key()), of(it.value(), ordered || it.key() == "value"));
      std::sort(members.begin(), members.end());  // keys are unique: key order does not count
      std::vector<std::int64_t> key{kObject};
      for (const auto& [name, value] : members) key.insert(key.end(), {name, value});
      return node(std::move(key));
    }
    if (v.is_array()) {
      std::vector<std::int64_t> key{ordered ? kOrderedList : kList};
      for (const Value& item : v) key.push_back(of(item, ordered));
      if (!ordered) std::sort(key.begin() + 1, key.end());
      return node(std::move(key));
    }
    if (v.is_number()) return leaf('n', numberText(v));
    return leaf('j', v.dump());
  }

 private:
  static constexpr std::int64_t kObject = -1, kList = -2, kOrderedList = -3;

  // A whole float is written like the integer it equals: 1 and 1.0 are one number.
  static std::string numberText(const Value& v) {
    if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
    if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
    const double d = v.get<double>();
    if (std::isfinite(d) && d == std::trunc(d)) {
      if (d >= -9223372036854775808.0 && d < 9223372036854775808.0)
        return std::to_string(static_cast<std::int64_t>(d));
      if (d >= 0 && d < 18446744073709551616.0) return std::to_string(static_cast<std::uint64_t>(d));
    }
    return floatText(d);
  }

  // The kind letter is appended rather than prefixed with "k" + text: GCC 12 inlines that
  // prefix's insert and warns of an impossible overlap (-Wrestrict, a known false positive).
  std::int64_t leaf(char kind, std::string_view text) {
    std::string key(1, kind);
    key += text;
    return leaves_.try_emplace(std::move(key), static_cast<std::int64_t>(leaves_.size() + nodes_.size()))
        .first->second;
  }
  std::int64_t node(std::vector<std::int64_t> key) {
    return nodes_.try_emplace(std::move(key), static_cast<std::int64_t>(leaves_.size() + nodes_.size()))
        .first->second;
  }

  std::map<std::string, std::int64_t> leaves_;
  std::map<std::vector<std::int64_t>, std::int64_t> nodes_;
};

// The first place where the incoming list has no match, named like "[2]" or "[2]['value']".
std::string locate(Shapes& shapes, const Value& stored, const Value& incoming) {
  if (!stored.is_array() || !incoming.is_array()) return "root";
  std::set<std::int64_t> known;
  for (const Value& candidate : stored) known.insert(shapes.of(candidate, false));
  for (std::size_t i = 0; i < incoming.size(); ++i) {
    const Value& record = incoming[i];
    if (known.contains(shapes.of(record, false))) continue;
    std::string where(1, '[');  // appended, not "[" + ...: see leaf()
    (where += std::to_string(i)) += ']';
    if (record.is_object() && record.contains("value")) where += "['value'] = " + textOf(record["value"]);
    return where;
  }
  return "length " + std::to_string(stored.size()) + " -> " + std::to_string(incoming.size());
}

}  // namespace

std::optional<std::string> initSettingsDifference(const Value& stored, const Value& incoming) {
  Shapes shapes;
  if (shapes.of(stored, false) == shapes.of(incoming, false)) return std::nullopt;
  return locate(shapes, stored, incoming);
}

}  // namespace qv::db
