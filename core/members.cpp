#include "core/members.hpp"

namespace qv {

void Members::add(std::string key, Value value) {
  constexpr std::size_t kIndexFrom = 16;
  if (index_.empty() && pairs_.size() >= kIndexFrom) {
    for (std::size_t k = 0; k < pairs_.size(); ++k) index_.emplace(pairs_[k].first, k);
  }
  if (!index_.empty()) {
    const auto [at, fresh] = index_.try_emplace(key, pairs_.size());
    if (!fresh) {
      pairs_[at->second].second = std::move(value);
      return;
    }
  } else {
    for (auto& pair : pairs_) {
      if (pair.first == key) {
        pair.second = std::move(value);
        return;
      }
    }
  }
  pairs_.emplace_back(std::move(key), std::move(value));
}

void Members::addAll(Members&& later) {
  for (auto& [key, value] : later.pairs_) add(std::move(key), std::move(value));
  later.pairs_.clear();
  later.index_.clear();
}

Value Members::take() {
  Value out = Value::object();
  auto& members = out.get_ref<Value::object_t&>();
  members.reserve(pairs_.size());
  for (auto& [key, value] : pairs_) members.emplace_back(std::move(key), std::move(value));
  pairs_.clear();
  index_.clear();
  return out;
}

}  // namespace qv
