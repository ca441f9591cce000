// Extraction of archive members into the current directory: what pkunzip
// does, apart from its command line.
#pragma once
#include <zip.h>

#include <string>
#include <vector>

#include "zipwork.h"

namespace zipwork {

// Extracts the members whose base names match one of the names (DOS
// wildcards, case ignored; every member when there are none) into the
// current directory, each through a hidden work file that takes the
// target's place only when it is complete; overwrite: existing files are
// replaced (never read-only ones). A directory found under a member's name
// (in any case) is left alone and fails that member (ExitWriteError).
// Prints "Inflating: NAME" for each on standard output. Returns ExitSuccess or the code of the first failure
// (a name that matched nothing included); every failure is reported.
int extractMembers(zip_t* zip, const std::vector<std::string>& names, bool overwrite);

}  // namespace zipwork
