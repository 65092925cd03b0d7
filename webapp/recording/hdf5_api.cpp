#define QV_HDF5_LOADER
#include "webapp/recording/hdf5_api.hpp"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "core/errors.hpp"

namespace qv::rec::hdf5 {

namespace {

Api load() {
  // RTLD_LOCAL: its symbols stay its own, whatever else the process has loaded.
  void* library = ::dlopen(QV_HDF5_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr)
    throw RuntimeError(std::string("HDF5 recordings need the HDF5 library (" QV_HDF5_SONAME "): ") +
                       ::dlerror());
  Api api{};
  const auto symbol = [library](const char* name) {
    void* address = ::dlsym(library, name);
    if (address == nullptr)
      throw RuntimeError(std::string("The HDF5 library (" QV_HDF5_SONAME ") lacks ") + name);
    return address;
  };
  // A program that also links the library (a test reading recordings) may hold its globals
  // as copies that the library then uses instead of its own: those come first.
  const auto global = [&symbol](const char* name) {
    void* copy = ::dlsym(RTLD_DEFAULT, name);
    return copy != nullptr ? copy : symbol(name);
  };
#define QV_HDF5_FUNCTION(name) api.name = reinterpret_cast<decltype(api.name)>(symbol(#name));
#define QV_HDF5_GLOBAL(name) api.name = static_cast<hid_t*>(global(#name));
  QV_HDF5_FUNCTIONS(QV_HDF5_FUNCTION)
  QV_HDF5_GLOBALS(QV_HDF5_GLOBAL)
#undef QV_HDF5_FUNCTION
#undef QV_HDF5_GLOBAL
  return api;  // the library stays loaded for the life of the process
}

}  // namespace

const Api& api() {
  // A failed load is tried again by the next recording (the package may be installed since).
  static std::mutex guard;
  static Api loaded{};
  static bool ready = false;
  const std::lock_guard lock(guard);
  if (!ready) {
    loaded = load();
    ready = true;
  }
  return loaded;
}

}  // namespace qv::rec::hdf5
