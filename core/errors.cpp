#include "core/errors.hpp"

namespace qv {

ErrorWithin::ErrorWithin(const std::exception& cause, const std::string& text)
    : Error(text), kind_("RuntimeError") {
  if (const auto* error = dynamic_cast<const Error*>(&cause)) {
    kind_ = error->kind();
    for (const auto& frame : error->frames()) addFrame(frame);
  }
}

std::string kindAndText(const std::exception& e) {
  const auto* error = dynamic_cast<const Error*>(&e);
  return std::string(error ? error->kind() : "RuntimeError") + ": " + e.what();
}

std::string describeError(const std::exception& e) {
  std::string out = "Traceback (most recent call last):\n";
  const char* kind = "Exception";
  if (const auto* err = dynamic_cast<const Error*>(&e)) {
    const auto& frames = err->frames();
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) out += "  in " + *it + "\n";
    kind = err->kind();
  }
  out += kind;
  std::string message = e.what();
  if (!message.empty()) out += ": " + message;
  return out;
}

}  // namespace qv
