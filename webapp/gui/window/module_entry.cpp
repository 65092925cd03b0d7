// The window module's one export, looked up by name when the launcher loads the module.
#include "webapp/gui/window/launcher_window.hpp"

extern "C" __attribute__((visibility("default"))) qv::gui::LauncherView* quolvar_launcher_window(
    const qv::gui::ViewTexts& texts, const qv::gui::ViewActions& actions) {
  return new qv::gui::LauncherWindow(texts, actions);
}
