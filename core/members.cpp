#include "core/members.hpp"

#include <algorithm>
#include <bit>
#include <functional>
#include <stdexcept>
#include <string_view>

namespace qv {

namespace {
constexpr std::size_t kIndexFrom = 16;

std::size_t hashOf(const std::string& key) { return std::hash<std::string_view>{}(key); }
}  // namespace

std::size_t Members::find(const std::string& key) const {
  if (index_.empty()) {
    for (std::size_t k = 0; k < pairs_.size(); ++k)
      if (pairs_[k].first == key) return k;
    return pairs_.size();
  }
  const std::size_t mask = index_.size() - 1;
  for (std::size_t slot = hashOf(key) & mask;; slot = (slot + 1) & mask) {
    const std::uint32_t place = index_[slot];
    if (place == 0) return pairs_.size();
    if (pairs_[place - 1].first == key) return place - 1;
  }
}

// Slots, a power of two, stay at least twice the members: probes stay short and an empty slot
// always exists.
void Members::reindex(std::size_t slots) {
  if (pairs_.size() >= UINT32_MAX) throw std::length_error("too many members");
  index_.assign(slots, 0);
  const std::size_t mask = slots - 1;
  for (std::size_t k = 0; k < pairs_.size(); ++k) {
    std::size_t slot = hashOf(pairs_[k].first) & mask;
    while (index_[slot] != 0) slot = (slot + 1) & mask;
    index_[slot] = static_cast<std::uint32_t>(k + 1);
  }
}

void Members::add(std::string key, Value value) {
  const std::size_t at = find(key);
  if (at < pairs_.size()) {
    pairs_[at].second = std::move(value);
    return;
  }
  pairs_.emplace_back(std::move(key), std::move(value));
  if (index_.empty() ? pairs_.size() >= kIndexFrom : 2 * pairs_.size() > index_.size()) {
    reindex(std::bit_ceil(std::max<std::size_t>(64, 4 * pairs_.size())));
    return;
  }
  if (index_.empty()) return;
  const std::size_t mask = index_.size() - 1;
  std::size_t slot = hashOf(pairs_.back().first) & mask;
  while (index_[slot] != 0) slot = (slot + 1) & mask;
  index_[slot] = static_cast<std::uint32_t>(pairs_.size());
}

void Members::addAll(Members&& later) {
  for (auto& [key, value] : later.pairs_) add(std::move(key), std::move(value));
  later.pairs_.clear();
  later.index_.clear();
}

Value Members::take() {
  index_ = {};  // freed before the mapping is built: the peak is the members, twice at most
  Value out = Value::object();
  auto& members = out.get_ref<Value::object_t&>();
  members.reserve(pairs_.size());
  for (auto& [key, value] : pairs_) members.emplace_back(std::move(key), std::move(value));
  pairs_ = {};
  return out;
}

}  // namespace qv
