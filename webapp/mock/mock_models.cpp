#include "webapp/mock/mock_models.hpp"

#include <fmt/format.h>

#include "core/errors.hpp"
#include "library/quolvar.hpp"

namespace qv::mock {
namespace {

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Start offsets of the code points of a UTF-8 text.
std::vector<std::size_t> codePointStarts(std::string_view text) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!isContinuationByte(text[i])) starts.push_back(i);
  }
  return starts;
}

std::string_view codePointAt(std::string_view text, const std::vector<std::size_t>& starts, std::size_t k) {
  std::size_t end = k + 1 < starts.size() ? starts[k + 1] : text.size();
  return text.substr(starts[k], end - starts[k]);
}

MockProfile profileOf(std::string_view internalModel, int scheme) {
  MockProfile p;
  p.internalModel = internalModel;
  p.publicModel = internalModel == kSprint ? kSprint : kSummit;
  p.scheme = scheme;
  p.inputs = internalModel == kSummitL ? 18 : 8;
  p.psPerClock = p.publicModel == kSprint ? 6000 : 2250;
  p.dacRange = p.publicModel == kSprint ? std::vector<double>{0.0, 2.5} : std::vector<double>{-2.5, 2.5};
  return p;
}

}  // namespace

std::vector<int> MockProfile::channelList() const {
  std::vector<int> list;
  list.reserve(2 * inputs);
  if (scheme == lib::QV_CHANNEL_NUMBER_SCHEME_ZERO) {
    for (int c = 0; c < 2 * inputs; ++c) list.push_back(c);
  } else {
    for (int c = -inputs; c <= -1; ++c) list.push_back(c);
    for (int c = 1; c <= inputs; ++c) list.push_back(c);
  }
  return list;
}

MockProfile classifySerial(std::string_view serial) {
  auto starts = codePointStarts(serial);
  if (starts.size() < 3) {
    throw ValueError(fmt::format("Cannot classify serial '{}': it has fewer than 3 characters", serial));
  }
  std::string_view modelMark = codePointAt(serial, starts, starts.size() - 3);
  std::string_view schemeMark = codePointAt(serial, starts, starts.size() - 1);
  const char* internalModel = modelMark == "1" ? kSummitS : modelMark == "2" ? kSummitL : kSprint;
  int scheme = schemeMark == "0" ? lib::QV_CHANNEL_NUMBER_SCHEME_ZERO : lib::QV_CHANNEL_NUMBER_SCHEME_ONE;
  return profileOf(internalModel, scheme);
}

MockProfile virtualProfile() {
  MockProfile p;
  p.internalModel = kVirtualModel;
  p.publicModel = kVirtualModel;
  p.scheme = lib::QV_CHANNEL_NUMBER_SCHEME_ONE;
  p.inputs = 8;
  p.psPerClock = 1000;
  p.dacRange = {-2.5, 2.5};
  return p;
}

}  // namespace qv::mock
