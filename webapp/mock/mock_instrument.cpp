/*
 * Keeps a simulated instrument's settings in memory and answers the library's calls from them.
 * Construction stores the profile and builds the channel records from it; after that, channel() is
 * the common lookup for per-channel settings, the software clock and the server, so an unknown
 * number fails in the same way in each. Calls by name arrive through the table in classApi, while
 * measurements reach the records through mockChannelsOf. One template body serves both the
 * physical and the virtual instrument, and is instantiated for the two at the end.
 */
#include "webapp/mock/mock_instrument.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>

#include "webapp/mock/mock_random.hpp"

namespace qv::mock {
namespace {

// Without a default label, compilers can warn when a new enumerator is not handled. Standard
// leaves the switch and shares the final return with any value outside the enumeration.
const char* resolutionText(lib::Resolution r) {
  switch (r) {
    case lib::Resolution::HighResA:
      return "HighResA";
    case lib::Resolution::HighResB:
      return "HighResB";
    case lib::Resolution::HighResC:
      return "HighResC";
    case lib::Resolution::Standard:
      break;
  }
  return "Standard";
}

constexpr const char* kFirmwareVersion = "FW 1.0 (simulated)";

}  // namespace

MockChannelSource& mockChannelsOf(lib::Instrument& instrument) {
  // A cast sideways: lib::Instrument and MockChannelSource are separate bases of the same object,
  // so only a run-time check can connect them. The reference points into the instrument and is
  // valid no longer than it.
  if (auto* source = dynamic_cast<MockChannelSource*>(&instrument)) return *source;
  throw TypeError(fmt::format("{} is not a simulated instrument", instrument.repr()));
}

template <class Base>
BasicMockQuolvar<Base>::BasicMockQuolvar(const std::string& serial, MockProfile profile,
                                         lib::Resolution resolution)
    : profile_(std::move(profile)), resolution_(resolution) {
  setSerial(serial);
  // Reads profile_, which the initialiser list has already filled; the profile parameter has been
  // moved from by now.
  initChannelDB();
}

template <class Base>
void BasicMockQuolvar<Base>::initChannelDB() {
  auto numbers = profile_.channelList();
  // Space for all records is taken at once, so adding them moves none. Adding records later could
  // invalidate references that callers hold.
  channels_.reserve(numbers.size());
  // The profile's clock period serves as each channel's initial dead time.
  for (int number : numbers) channels_.emplace_back(number, profile_.psPerClock);
}

template <class Base>
const Api& BasicMockQuolvar<Base>::classApi() {
  using Self = BasicMockQuolvar<Base>;
  // Each of the two instantiations has its own table, extending that of its own Base.
  static const Api api =
      Api(Base::classApi())
          .def("setSerial", &Self::setSerial, {arg("serial")})
          .def("channelSetter", &Self::channelSetter, {arg("channel"), arg("field"), arg("value")})
          .def("channelGetter", &Self::channelGetter, {arg("channel"), arg("field")})
          .def("getChannelObject", &Self::channel, {arg("channel")})
          .def("setNormalization", &Self::setNormalization, {arg("value")})
          .def("getNormalization", &Self::getNormalization)
          .def("setFilter", &Self::setFilter, {arg("value")})
          .def("getFilter", &Self::getFilter)
          .def("clearOverflows", &Self::clearOverflows)
          .def("sync", &Self::sync)
          .def("autoCalibration", &Self::autoCalibration)
          .def("registerChannel", &Self::registerChannel, {arg("channel")})
          .def("unregisterChannel", &Self::unregisterChannel, {arg("channel")})
          .def("getDistributionCount", &Self::getDistributionCount, {arg("channel")})
          .def("getDistributionPSecs", &Self::getDistributionPSecs, {arg("channel")})
          .def("isServerRunning", &Self::isServerRunning)
          .def("getServerState", &Self::getServerState);
  return api;
}

template <class Base>
MockChannel& BasicMockQuolvar<Base>::channel(int number) {
  // The records are in channel-list order, which is ascending in both numbering schemes.
  auto it = std::lower_bound(channels_.begin(), channels_.end(), number,
                             [](const MockChannel& c, int n) { return c.channelNumber() < n; });
  // The search stops at the first number not below the wanted one: among 1, 2, 4 a search for 3
  // lands on 4, hence the equality test. The end test must come first, as there is no record to
  // look at there.
  if (it == channels_.end() || it->channelNumber() != number)
    throw Error(fmt::format("Channel {} was not found!!", number));
  return *it;
}

template <class Base>
void BasicMockQuolvar<Base>::setSerial(const std::string& serial) {
  // The address differs between instruments alive at the same time, so unnamed ones can be told
  // apart. Changing the serial later leaves model and channels as they were.
  serial_ = serial.empty() ? fmt::format("0x{:x}", reinterpret_cast<std::uintptr_t>(this)) : serial;
}

template <class Base>
Value BasicMockQuolvar<Base>::getConfiguration() {
  // Each inner pair begins with a string, which makes the JSON library build an object instead of
  // an array of arrays.
  return Value{{"serial", serial_},
               {"model", profile_.publicModel},
               {"resolution", resolutionText(resolution_)},
               {"firmware version", kFirmwareVersion},
               {"channels", profile_.channelList()}};
}

// A number not in the list gives CHANNEL_UNUSED, not an Error. Scheme one flips the sign, 3 to -3.
// Otherwise the list's second half mirrors the first, counting from 0: with 16 channels, 3 gives
// 11 and 11 gives 3.
template <class Base>
int BasicMockQuolvar<Base>::getInvertedChannel(int channel) {
  auto list = profile_.channelList();
  if (std::find(list.begin(), list.end(), channel) == list.end()) return lib::CHANNEL_UNUSED;
  if (profile_.scheme == lib::QV_CHANNEL_NUMBER_SCHEME_ONE) return -channel;
  int half = static_cast<int>(list.size()) / 2;
  return channel < half ? channel + half : channel - half;
}

// The result is true whenever it returns; a bad channel or field name is reported by exception.
template <class Base>
bool BasicMockQuolvar<Base>::channelSetter(int c, const std::string& field, Value value) {
  channel(c).setField(field, value);
  return true;
}

// Replaces both lists instead of adding to them, so empty lists remove the filter.
template <class Base>
void BasicMockQuolvar<Base>::setConditionalFilter(std::vector<int> trigger, std::vector<int> filtered) {
  conditionalTrigger_ = std::move(trigger);
  conditionalFiltered_ = std::move(filtered);
}

template <class Base>
std::int64_t BasicMockQuolvar<Base>::getOverflows() {
  overflows_ += std::uniform_int_distribution<std::int64_t>{0, 100}(randomEngine());
  return overflows_;
}

template <class Base>
void BasicMockQuolvar<Base>::sync() {
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

template <class Base>
void BasicMockQuolvar<Base>::setSoftwareClock(int inputChannel, double inputFrequency,
                                              std::int64_t averagingPeriods) {
  // Called for its exception alone, and before the flag is set, so a bad channel leaves the clock
  // state unchanged.
  channel(inputChannel);  // the clock needs a real input
  clockEnabled_ = true;
}

template <class Base>
lib::SoftwareClockState BasicMockQuolvar<Base>::getSoftwareClockState() {
  lib::SoftwareClockState state;
  state.enabled = clockEnabled_;
  state.is_locked = clockEnabled_;
  return state;
}

template <class Base>
void BasicMockQuolvar<Base>::startServer(int accessMode, std::vector<int> channels, int port) {
  // Channels and port are checked before server_ is touched, so a refused start leaves the earlier
  // settings and running state in place.
  for (int c : channels) channel(c);
  if (port < 1 || port > 65535) throw ValueError(fmt::format("Port {} is out of range 1-65535", port));
  server_ = ServerState{true, accessMode, std::move(channels), port};
}

template <class Base>
Value BasicMockQuolvar<Base>::getServerState() {
  // After stopServer the last access mode, channels and port are still reported, with running
  // false.
  return Value{{"running", server_.running},
               {"access_mode", server_.accessMode},
               {"channels", server_.channels},
               {"port", server_.port}};
}

// The member bodies are defined in this source and the header declares these instantiations
// extern, so another Base needs its own line here or linking fails.
template class BasicMockQuolvar<lib::Instrument>;
template class BasicMockQuolvar<lib::VirtualInstrument>;

}  // namespace qv::mock
