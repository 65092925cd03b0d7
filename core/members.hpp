#pragma once
// The members of a mapping being read (JSON or YAML): a repeated key keeps its first place and
// takes the last value. Small mappings are searched in order; a large one gets an index, so n
// members cost O(n) to read, never O(n²).
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/value.hpp"

namespace qv {

class Members {
 public:
  void add(std::string key, Value value);
  bool empty() const { return pairs_.empty(); }
  std::size_t size() const { return pairs_.size(); }
  // Moves every member of `later` in after these, by the same rule.
  void addAll(Members&& later);
  // The mapping, sized once: growing it a member at a time would copy every member at each
  // growth, values included (its keys are const, so a member cannot be moved).
  Value take();

 private:
  // The place of `key` among the members, or pairs_.size() when it has none yet.
  std::size_t find(const std::string& key) const;
  void reindex(std::size_t slots);

  std::vector<std::pair<std::string, Value>> pairs_;
  // Open addressing over the members' places (place + 1; 0 is an empty slot): a few bytes a
  // member, where a node-based map would take more memory than the members themselves.
  std::vector<std::uint32_t> index_;
};

}  // namespace qv
