#include "webapp/gui/window/link_label.hpp"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>

namespace qv::gui {

int LinkLabel::handle(int event) {
  switch (event) {
    case FL_ENTER:
      window()->cursor(FL_CURSOR_HAND);
      return 1;
    case FL_LEAVE:
      window()->cursor(FL_CURSOR_DEFAULT);
      return 1;
    case FL_PUSH:
      if (Fl::event_button() != FL_LEFT_MOUSE) return 0;
      do_callback();
      return 1;
    default:
      return Fl_Box::handle(event);
  }
}

void LinkLabel::draw() {
  draw_box();
  if (!label()) return;
  fl_font(labelfont(), labelsize());
  fl_color(labelcolor());
  fl_draw(label(), x(), y(), w(), h(), FL_ALIGN_CENTER);
  // The underline sits one pixel below the text's base line, under the text only.
  const int textWidth = static_cast<int>(fl_width(label()));
  const int left = x() + (w() - textWidth) / 2;
  const int baseline = y() + (h() - fl_height()) / 2 + fl_height() - fl_descent();
  fl_line(left, baseline + 1, left + textWidth - 1, baseline + 1);
}

}  // namespace qv::gui
