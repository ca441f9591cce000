// Exclusive use of a directory for the length of a run.
#pragma once
#include <string>

namespace host {

// Takes an exclusive lock on the directory (flock on the directory itself,
// held until the process ends, so a killed run never leaves a stale lock)
// and returns true; false when another process holds it. A directory that
// cannot be opened or locked at all (a file system without flock) is taken
// as free. A directory already locked by this process counts as locked by
// it: it is not locked twice.
bool lockDirectory(const std::string& directory);

// True when another process holds the lock of lockDirectory on the
// directory; the look takes the lock for a moment and leaves it free.
bool directoryInUse(const std::string& directory);

}  // namespace host
