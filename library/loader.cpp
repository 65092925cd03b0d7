#include "library/loader.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

#include "core/log.hpp"
#include "library/elf_check.hpp"

namespace qv::lib {
namespace {

using EntryPoint = Library* (*)();

std::mutex gMutex;
Library* gLibrary = nullptr;

// Null when the file is not found, is damaged, does not load or lacks the entry point; the
// reason goes to the debug log. A bare name is looked for as the loader would, and the file
// found is checked and loaded by its path.
Library* tryOpen(const std::string& candidate) {
  const auto found = candidate.find('/') == std::string::npos
                         ? locateLibrary(candidate, defaultLibraryFolders())
                         : std::optional<std::string>(candidate);
  if (!found) {
    logger("db")->debug("Instrument library {} not found", candidate);
    return nullptr;
  }
  const std::string& path = *found;
  if (const auto problem = elfProblem(path)) {
    logger("db")->debug("Instrument library not loaded from {}: {}", path, *problem);
    return nullptr;
  }
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = dlerror();
    logger("db")->debug("Instrument library not loaded from {}: {}", path, reason ? reason : "unknown");
    return nullptr;
  }
  auto entry = reinterpret_cast<EntryPoint>(dlsym(handle, kBackendEntryPoint));
  Library* library = entry ? entry() : nullptr;
  if (!library) {
    logger("db")->debug("Instrument library {} offers no {}", path, kBackendEntryPoint);
    dlclose(handle);
  }
  return library;
}

}  // namespace

std::vector<std::string> backendCandidates(const std::string& fileName, const char* installPath) {
  std::vector<std::string> out{fileName};
  if (installPath && *installPath) {
    const std::string driver =
        std::string(installPath) + "/driver/" + (sizeof(void*) == 8 ? "x64" : "x86") + "/";
    out.push_back(driver + "cpp/" + fileName);
    out.push_back(driver + fileName);
  }
  return out;
}

Library& openBackend(const std::vector<std::string>& candidates) {
  for (const auto& path : candidates) {
    if (Library* library = tryOpen(path)) return *library;
  }
  throw Error(kReinstallMessage);
}

Library& instrumentLibrary() {
  std::lock_guard lock(gMutex);
  if (!gLibrary) {
    gLibrary = &openBackend(backendCandidates(kBackendFileName, std::getenv("QUOLVAR_INSTALL_PATH")));
  }
  return *gLibrary;
}

void setInstrumentLibrary(Library* library) {
  std::lock_guard lock(gMutex);
  gLibrary = library;
}

}  // namespace qv::lib
