// Where the user keeps settings.
#include "host/user_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace host {
namespace {

std::string homeDirectory() {
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset.
  if (home && home[0] != '\0') return home;
  // The entry is the C library's own storage, so its path is copied into the returned string.
  const passwd* entry = getpwuid(getuid());
  return entry && entry->pw_dir ? entry->pw_dir : "";
}

}  // namespace

std::string userConfigHome() {
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  if (configHome && configHome[0] == '/') return configHome;
  std::string home = homeDirectory();
  if (home.empty()) return {};
  // A home of "/" gives "/.config", not "//.config".
  if (home.back() != '/') home += '/';
  return home + ".config";
}

}  // namespace host
