#include "core/home_folder.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "core/errors.hpp"

namespace qv {

std::filesystem::path homeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  throw Error("The home folder of the current user is unknown");
}

}  // namespace qv
