#pragma once
// One input edge of a simulated instrument: its settings and the time tags it has produced.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/api.hpp"

namespace qv::mock {

// Something that reads a channel's tags and needs the older ones kept: a simulated measurement.
class TagReader {
 public:
  // The oldest tag time (picoseconds) the reader can still use; tags before it may be dropped.
  virtual std::int64_t oldestTagNeeded() const = 0;

 protected:
  ~TagReader() = default;
};

class MockChannel : public Dispatchable {
 public:
  MockChannel(int channelNumber, std::int64_t deadTime);

  static const Api& classApi();
  const Api& api() const override { return classApi(); }
  std::string className() const override { return "Channel"; }

  int channelNumber() const { return channelNumber_; }

  // With even odds appends the current simulated time (picoseconds, mockNowPs), then returns
  // the list itself. Times only grow, so the list stays sorted and readers binary-search it.
  // Tags that no registered reader still needs are dropped from the front once the list is long.
  const std::vector<std::int64_t>& getTags();
  const std::vector<std::int64_t>& tags() const { return tags_; }
  // Tags ever appended, dropped ones included: a position that stays valid across drops.
  std::uint64_t tagsEverAppended() const { return dropped_ + tags_.size(); }

  void addReader(const TagReader& reader);
  void removeReader(const TagReader& reader);

  // Access by the record's field names: channelNumber, deadTime, inputDelay, testSignal,
  // triggerLevel, eventDivider, tags. AttributeError for any other name; channelNumber and tags
  // are read-only (a rewritten number would hide the record, rewritten tags could break the order).
  Value field(std::string_view name) const;
  void setField(std::string_view name, const Value& value);

  std::int64_t deadTime;
  std::int64_t inputDelay = 0;
  bool testSignal = false;
  double triggerLevel = 0.5;
  std::int64_t eventDivider = 1;

 private:
  void dropUnneededTags();

  int channelNumber_;
  std::vector<std::int64_t> tags_;
  std::uint64_t dropped_ = 0;
  std::size_t dropCheckAt_;
  std::vector<const TagReader*> readers_;
};

}  // namespace qv::mock
