// Where the user keeps settings, as the host's conventions say.
#pragma once
#include <string>

namespace host {

// The user's configuration directory: $XDG_CONFIG_HOME when it is an
// absolute path (a relative one is ignored, as the XDG convention asks),
// else ~/.config from $HOME or, without it, the password database. Empty
// when none of them names a home directory.
std::string userConfigHome();

}  // namespace host
