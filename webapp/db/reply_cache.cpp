#include "webapp/db/reply_cache.hpp"

namespace qv::db {

SharedText ReplyCache::find(std::string_view key, std::uint64_t generation, const Value& live) const {
  const auto kept = kept_.find(key);
  if (kept == kept_.end() || kept->second.generation != generation || kept->second.live != live)
    return nullptr;
  return kept->second.text;
}

SharedText ReplyCache::keep(const std::string& key, std::uint64_t generation, Value live, std::string text) {
  std::erase_if(kept_, [generation](const auto& item) { return item.second.generation != generation; });
  Kept& kept = kept_[key];
  kept = Kept{generation, std::move(live), std::make_shared<const std::string>(std::move(text))};
  return kept.text;
}

}  // namespace qv::db
