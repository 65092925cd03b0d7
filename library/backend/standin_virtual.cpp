/*
 * Holds a virtual instrument's settings in memory. Per-channel settings go through at(), which
 * maps a channel number to a slot of one array and throws ValueError for numbers outside the list.
 * Setters check their arguments before storing anything, while sharing time tags and replaying
 * files end in an Error.
 */
#include "library/backend/standin_virtual.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

namespace qv::lib {
namespace {

bool inList(int channel) {
  return channel != 0 && channel >= -StandInVirtual::kInputs && channel <= StandInVirtual::kInputs;
}

void requireChannels(const std::vector<int>& channels) {
  for (int c : channels) {
    if (!inList(c))
      throw ValueError("Channel " + std::to_string(c) + " is not a channel of the virtual instrument");
  }
}

}  // namespace

Value StandInVirtual::getConfiguration() {
  return Value{{"model", getModel()},
               {"resolution", "Standard"},
               {"firmware version", ""},
               {"channels", getChannelList()}};
}

std::vector<int> StandInVirtual::getChannelList() {
  std::vector<int> out;
  for (int c = -kInputs; c <= kInputs; ++c) {
    if (c != 0) out.push_back(c);
  }
  return out;
}

int StandInVirtual::getInvertedChannel(int channel) { return inList(channel) ? -channel : CHANNEL_UNUSED; }

StandInVirtual::Input& StandInVirtual::at(int channel) {
  if (!inList(channel)) throw ValueError("Channel " + std::to_string(channel) + " was not found");
  // Negative channels take slots 0 to 7 and positive ones 8 to 15, closing the gap left by the
  // missing zero: -8 gives 0, -1 gives 7, 1 gives 8 and 8 gives 15.
  return inputs_[static_cast<std::size_t>(channel < 0 ? channel + kInputs : channel + kInputs - 1)];
}

void StandInVirtual::setDeadtime(int c, std::int64_t ps) {
  if (ps < 0) throw ValueError("A dead time cannot be negative");
  at(c).deadtime = ps;
}

void StandInVirtual::setEventDivider(int c, std::int64_t divider) {
  if (divider < 1) throw ValueError("An event divider must be at least 1");
  at(c).eventDivider = divider;
}

void StandInVirtual::setConditionalFilter(std::vector<int> trigger, std::vector<int> filtered) {
  // Both lists must pass before either is stored, so a bad channel in the second leaves the old
  // pair intact.
  requireChannels(trigger);
  requireChannels(filtered);
  trigger_ = std::move(trigger);
  filtered_ = std::move(filtered);
}

void StandInVirtual::setSoftwareClock(int inputChannel, double inputFrequency,
                                      std::int64_t averagingPeriods) {
  // Called only for its range check; the returned slot is not used.
  at(inputChannel);
  // The negated comparison refuses NaN as well as zero and negatives.
  if (!(inputFrequency > 0)) throw ValueError("The clock frequency must be positive");
  clockEnabled_ = true;
}

SoftwareClockState StandInVirtual::getSoftwareClockState() {
  SoftwareClockState state;
  state.enabled = clockEnabled_;
  return state;
}

void StandInVirtual::startServer(int, std::vector<int>, int) {
  throw Error("A virtual Quolvar instrument cannot share its time tags");
}

void StandInVirtual::setReplaySpeed(double speed) {
  // Zero is accepted; NaN and infinities are not.
  if (!std::isfinite(speed) || speed < 0) throw ValueError("Invalid replay speed");
  replaySpeed_ = speed;
}

std::int64_t StandInVirtual::replay(const std::string& file, std::int64_t, std::int64_t, bool) {
  throw Error(
      "Replaying recorded time tags needs the Quolvar instrument library; the stand-in library "
      "cannot read '" +
      file + "'");
}

}  // namespace qv::lib
