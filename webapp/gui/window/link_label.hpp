#pragma once
// A label that looks and acts like a link: underlined text, a hand-shaped pointer over it, and
// its callback on a click with the first mouse button.
#include <FL/Fl_Box.H>

namespace qv::gui {

class LinkLabel : public Fl_Box {
 public:
  LinkLabel(int x, int y, int w, int h) : Fl_Box(x, y, w, h) {}
  int handle(int event) override;

 protected:
  void draw() override;
};

}  // namespace qv::gui
