#include "core/duration_text.hpp"

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "core/errors.hpp"
#include "core/pyhelpers.hpp"

namespace qv {
namespace {

double unitSeconds(std::string_view unit) {
  static const std::pair<std::string_view, double> units[] = {
      {"", 1}, {"s", 1}, {"sec", 1}, {"ms", 1e-3}, {"min", 60}, {"h", 3600},
  };
  for (const auto& [name, seconds] : units)
    if (unit == name) return seconds;
  return 0;
}

}  // namespace

double durationSeconds(const Value& given, const char* what) {
  const auto refuse = [&] {
    return ValueError(std::string("The ") + what +
                      " must be a number of seconds or a time with a unit (20 s, " + "30 min, 1.5 h), not " +
                      textOf(given));
  };
  double seconds = 0;
  if (given.is_number() && !given.is_boolean()) {
    seconds = given.get<double>();
  } else if (given.is_string()) {
    const std::string text(strip(given.get<std::string>()));
    std::size_t used = 0;
    try {
      seconds = std::stod(text, &used);
    } catch (const std::exception&) {
      throw refuse();
    }
    if (text.find_first_of("xXpP") != std::string::npos) throw refuse();  // hexadecimal
    const double factor = unitSeconds(strip(text.substr(used)));
    if (factor == 0) throw refuse();
    seconds *= factor;
  } else {
    throw refuse();
  }
  if (!std::isfinite(seconds) || seconds < 0) throw refuse();
  return seconds;
}

}  // namespace qv
