#include "webapp/gui/window_module.hpp"

#include <dlfcn.h>

#include "core/errors.hpp"

namespace qv::gui {
namespace {

// The module stays loaded for the life of the process, like the instrument library.
CreateLauncherView loadModule() {
  void* module = dlopen(kWindowModuleFile, RTLD_NOW | RTLD_LOCAL);
  if (!module) throw RuntimeError(std::string("The launcher window could not be loaded: ") + dlerror());
  auto create = reinterpret_cast<CreateLauncherView>(dlsym(module, kWindowEntryPoint));
  if (!create) throw RuntimeError(std::string("The launcher window could not be loaded: ") + dlerror());
  return create;
}

}  // namespace

std::unique_ptr<LauncherView> makeLauncherWindow(const ViewTexts& texts, const ViewActions& actions) {
  static const CreateLauncherView create = loadModule();
  return std::unique_ptr<LauncherView>(create(texts, actions));
}

}  // namespace qv::gui
