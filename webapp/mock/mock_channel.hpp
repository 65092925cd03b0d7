#pragma once
// One input edge of a simulated instrument: its settings and the time tags it has produced.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/api.hpp"

namespace qv::mock {

class MockChannel : public Dispatchable {
 public:
  MockChannel(int channelNumber, std::int64_t deadTime);

  static const Api& classApi();
  const Api& api() const override { return classApi(); }
  std::string className() const override { return "Channel"; }

  int channelNumber() const { return channelNumber_; }

  // With even odds appends the current wall-clock time (seconds since the epoch), then returns
  // the list itself. The list only grows and stays sorted, so readers may binary-search it.
  const std::vector<double>& getTags();
  const std::vector<double>& tags() const { return tags_; }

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
  int channelNumber_;
  std::vector<double> tags_;
};

}  // namespace qv::mock
