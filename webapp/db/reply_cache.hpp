#pragma once
// Reply texts of reads that cost far more to build than to send and seldom change (an
// instrument's settings, the scan). A text is served again only while the registry's generation
// stands and the values that move without a request (running, ready, counts, recording, the
// instruments found) are the ones it was built with.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/value.hpp"

namespace qv::db {

using SharedText = std::shared_ptr<const std::string>;

class ReplyCache {
 public:
  // The text kept under key, or null when it was built at another generation or with other
  // live values.
  SharedText find(std::string_view key, std::uint64_t generation, const Value& live) const;
  // Keeps the text and answers it. Texts of older generations are dropped: they never match again.
  SharedText keep(const std::string& key, std::uint64_t generation, Value live, std::string text);

 private:
  struct Kept {
    std::uint64_t generation;
    Value live;
    SharedText text;
  };
  std::map<std::string, Kept, std::less<>> kept_;
};

// A read whose reply text may be kept: the kept text, or the result just built with what keeping
// its text needs (the text itself may be written anywhere, then kept on the loop).
struct KeptRead {
  SharedText kept;
  Value result = nullptr;
  std::string key;
  std::uint64_t generation = 0;
  Value live = nullptr;
  bool keepable = false;  // false when the live values could not be read
};

}  // namespace qv::db
