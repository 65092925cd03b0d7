#include "tests/support/x_client.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdexcept>
#include <thread>

namespace qv::testing {

namespace {

// A window that went away between finding and asking is no reason to end the test program.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

XClient::XClient() : display_(XOpenDisplay(nullptr)) {
  if (!display_) throw std::runtime_error("cannot open the display");
  XSetErrorHandler(ignoreErrors);
}

XClient::~XClient() { XCloseDisplay(display_); }

std::optional<XClient::WindowId> XClient::findWindow(const std::string& title) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count))
    return std::nullopt;
  std::optional<WindowId> found;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes;
    char* name = nullptr;
    if (XGetWindowAttributes(display_, children[i], &attributes) && attributes.map_state == IsViewable &&
        XFetchName(display_, children[i], &name) && name) {
      if (title == name) found = children[i];
    }
    if (name) XFree(name);
  }
  if (children) XFree(children);
  return found;
}

std::optional<XClient::WindowId> XClient::waitForWindow(const std::string& title,
                                                        std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (true) {
    if (auto window = findWindow(title)) return window;
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polling interval
  }
}

XClient::Geometry XClient::geometry(WindowId window) {
  XWindowAttributes attributes;
  XGetWindowAttributes(display_, window, &attributes);
  Geometry g;
  Window child = 0;
  XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &g.x, &g.y, &child);
  g.width = attributes.width;
  g.height = attributes.height;
  return g;
}

XClient::SizeHints XClient::sizeHints(WindowId window) {
  XSizeHints hints{};
  long supplied = 0;
  SizeHints out;
  if (!XGetWMNormalHints(display_, window, &hints, &supplied)) return out;
  out.hasMin = hints.flags & PMinSize;
  out.hasMax = hints.flags & PMaxSize;
  out.minWidth = hints.min_width;
  out.minHeight = hints.min_height;
  out.maxWidth = hints.max_width;
  out.maxHeight = hints.max_height;
  return out;
}

int XClient::screenWidth() { return DisplayWidth(display_, DefaultScreen(display_)); }
int XClient::screenHeight() { return DisplayHeight(display_, DefaultScreen(display_)); }

void XClient::sendClose(WindowId window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, window, False, NoEventMask, &event);
  XFlush(display_);
}

void XClient::click(WindowId window, int x, int y, unsigned button) {
  const Geometry at = geometry(window);
  for (int type : {ButtonPress, ButtonRelease}) {
    XEvent event{};
    event.xbutton.type = type;
    event.xbutton.window = window;
    event.xbutton.root = DefaultRootWindow(display_);
    event.xbutton.x = x;
    event.xbutton.y = y;
    event.xbutton.x_root = at.x + x;
    event.xbutton.y_root = at.y + y;
    event.xbutton.button = button;
    event.xbutton.same_screen = True;
    event.xbutton.state = type == ButtonRelease ? (Button1Mask << (button - 1)) : 0;
    XSendEvent(display_, window, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
  }
  XFlush(display_);
}

void XClient::key(WindowId window, const char* name) {
  for (int type : {KeyPress, KeyRelease}) {
    XEvent event{};
    event.xkey.type = type;
    event.xkey.window = window;
    event.xkey.root = DefaultRootWindow(display_);
    event.xkey.keycode = XKeysymToKeycode(display_, XStringToKeysym(name));
    event.xkey.same_screen = True;
    XSendEvent(display_, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
  }
  XFlush(display_);
}

}  // namespace qv::testing
