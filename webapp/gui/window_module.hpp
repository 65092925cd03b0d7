#pragma once
// Loads the launcher window's module (beside the program) on first use and makes windows with it.
#include <functional>
#include <memory>

#include "webapp/gui/launcher_view.hpp"

namespace qv::gui {

using ViewFactory = std::function<std::unique_ptr<LauncherView>(const ViewTexts&, const ViewActions&)>;

// The window from the module; RuntimeError when the module cannot be loaded, std::runtime_error
// from the module when no window can be shown.
std::unique_ptr<LauncherView> makeLauncherWindow(const ViewTexts& texts, const ViewActions& actions);

}  // namespace qv::gui
