#pragma once
// Checks a shared library before the dynamic loader maps it. A damaged file (cut short by a
// failed copy, say) is mapped as far as its headers claim, and the first touch past its end
// kills the process with SIGBUS, before any message could be shown.
#include <optional>
#include <string>
#include <vector>

namespace qv::lib {

// Why the file is no complete shared library for this process (not ELF, another class or
// machine, headers or a loadable segment reaching past the file's end), or nullopt.
std::optional<std::string> elfProblem(const std::string& path);

// Where the dynamic loader's default search would find a bare file name, in `folders`; nullopt
// when none holds it.
std::optional<std::string> locateLibrary(const std::string& fileName,
                                         const std::vector<std::string>& folders);
// The folders of that search: those the loader reports for this program (LD_LIBRARY_PATH, its
// RUNPATH, the system's), then those its cache is built from (/etc/ld.so.conf.d).
std::vector<std::string> defaultLibraryFolders();

}  // namespace qv::lib
