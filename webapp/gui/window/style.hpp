#pragma once
// The launcher window's colours and font, and their toolkit forms.
#include <FL/Enumerations.H>

#include <string_view>

namespace qv::gui {

inline constexpr std::string_view COLOR_BACKGROUND = "#ffffff";  // window, frames and labels
inline constexpr std::string_view COLOR_BUTTON = "#cacaca";      // button faces
inline constexpr std::string_view COLOR_LINK = "#0000ff";        // the address label's text

struct FontSpec {
  std::string_view family;
  int points;
  bool bold;
};
inline constexpr FontSpec LABEL_FONT{"Arial", 10, true};  // all labels and buttons

// "#rrggbb" as a toolkit colour; std::invalid_argument for other text.
Fl_Color colorFromHex(std::string_view hex);

// LABEL_FONT registered with the toolkit (the font service picks the nearest installed family).
Fl_Font labelFont();
// LABEL_FONT's size in pixels at the usual 96 dots per inch.
int labelFontPixels();

}  // namespace qv::gui
