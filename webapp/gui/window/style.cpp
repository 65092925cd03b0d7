#include "webapp/gui/window/style.hpp"

#include <FL/Fl.H>

#include <charconv>
#include <stdexcept>
#include <string>

namespace qv::gui {

Fl_Color colorFromHex(std::string_view hex) {
  unsigned value = 0;
  const bool sixDigits = hex.size() == 7 && hex[0] == '#' &&
                         hex.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string_view::npos;
  if (!sixDigits) throw std::invalid_argument("not a #rrggbb colour: '" + std::string(hex) + "'");
  std::from_chars(hex.data() + 1, hex.data() + hex.size(), value, 16);
  return fl_rgb_color(static_cast<uchar>(value >> 16), static_cast<uchar>(value >> 8),
                      static_cast<uchar>(value));
}

Fl_Font labelFont() {
  // The toolkit's font names start with a style letter: 'B' is bold, ' ' plain.
  static const std::string name = std::string(LABEL_FONT.bold ? "B" : " ") + std::string(LABEL_FONT.family);
  Fl::set_font(FL_FREE_FONT, name.c_str());
  return FL_FREE_FONT;
}

int labelFontPixels() { return (LABEL_FONT.points * 96 + 36) / 72; }

}  // namespace qv::gui
