#pragma once
// What a simulated instrument is, derived from its serial: model texts, numbering scheme,
// channel list, clock period and DAC range.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::mock {

inline constexpr const char* kSprint = "Quolvar Sprint";
inline constexpr const char* kSummit = "Quolvar Summit";
inline constexpr const char* kSummitS = "Quolvar Summit S";
inline constexpr const char* kSummitL = "Quolvar Summit L";
inline constexpr const char* kVirtualModel = "Quolvar Virtual";

struct MockProfile {
  std::string internalModel;
  std::string publicModel;
  int scheme = 0;  // a library QV_CHANNEL_NUMBER_SCHEME_* constant
  int inputs = 0;  // physical inputs; each has a rising and a falling edge
  std::int64_t psPerClock = 0;
  std::vector<double> dacRange;

  // Scheme ZERO: 0 … 2·inputs−1. Scheme ONE: −inputs … −1, then 1 … inputs.
  std::vector<int> channelList() const;
};

// Classifies by the third code point from the end (model) and the last (scheme).
// ValueError for a serial of fewer than three characters.
MockProfile classifySerial(std::string_view serial);

// The simulated replay instrument: scheme ONE with 8 inputs, like the virtual entry assumes.
MockProfile virtualProfile();

}  // namespace qv::mock
