// A private directory for work that must leave no trace: made under
// $TMPDIR and removed with everything in it, however the process ends.
#pragma once
#include <string>

namespace host {

// Makes a new directory named <prefix>XXXXXX (a unique ending) under
// $TMPDIR (/tmp when it is unset or empty), of mode 0700, and returns its
// absolute path; empty with errno when it cannot be made. It is removed,
// with all it holds, by removeScratchDirectory, and else when the process
// exits (an abort included) or is ended by SIGINT, SIGTERM or SIGHUP.
// One at a time: a second call while one exists fails with EEXIST.
std::string makeScratchDirectory(const char* prefix);

// Where makeScratchDirectory makes it: $TMPDIR made absolute, or /tmp.
std::string temporaryDirectory();

// Removes the scratch directory and all it holds, if there is one, and
// gives the three signals their earlier handling back.
void removeScratchDirectory();

}  // namespace host
