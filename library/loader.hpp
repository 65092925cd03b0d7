#pragma once
// Finds and loads the instrument library: a shared library exporting
//   extern "C" qv::lib::Library* quolvar_library();
// looked for by the default search first, then below QUOLVAR_INSTALL_PATH.
#include <string>
#include <vector>

#include "library/quolvar.hpp"

namespace qv::lib {

inline constexpr const char* kBackendFileName = "libquolvar.so";
inline constexpr const char* kBackendEntryPoint = "quolvar_library";
inline constexpr const char* kReinstallMessage =
    "The Quolvar instrument library could not be loaded. Please reinstall the Quolvar instrument software.";

// The places to try, in order: the bare file name (default search: the program's RUNPATH, which
// holds its own folder, then the system's), then, when installPath is given,
// <installPath>/driver/<x64|x86>/cpp/<fileName> and <installPath>/driver/<x64|x86>/<fileName>.
std::vector<std::string> backendCandidates(const std::string& fileName, const char* installPath);

// Loads the first candidate that opens and has the entry point; Error(kReinstallMessage) when
// none does. The shared library stays loaded for the life of the process.
Library& openBackend(const std::vector<std::string>& candidates);

// The instrument library, loaded from the default places on first use; throws
// Error(kReinstallMessage) while it cannot be loaded.
Library& instrumentLibrary();

// Makes `library` the instrument library (nullptr: load it again from the default places).
// For tests and for programs that link a library in.
void setInstrumentLibrary(Library* library);

}  // namespace qv::lib
