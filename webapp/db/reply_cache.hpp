#pragma once
// Reply texts of reads that cost far more to build than to send and seldom change (an
// instrument's settings, the scan). A text is served again only while the registry's generation
// stands and the values that move without a request (running, ready, counts, recording, the
// instruments found) are the ones it was built with.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/value.hpp"

namespace qv::db {

class ReplyCache {
 public:
  // The text kept under key, or nullptr when it was built at another generation or with other
  // live values.
  const std::string* find(std::string_view key, std::uint64_t generation, const Value& live) const;
  // Keeps the text and answers it. Texts of older generations are dropped: they never match again.
  const std::string& keep(const std::string& key, std::uint64_t generation, Value live, std::string text);

 private:
  struct Kept {
    std::uint64_t generation;
    Value live;
    std::string text;
  };
  std::map<std::string, Kept, std::less<>> kept_;
};

}  // namespace qv::db
