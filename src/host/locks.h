// Exclusive use of a directory for the length of a run.
#pragma once
#include <string>

namespace host {

enum class DirectoryLock {
  Held,    // this process holds it now
  InUse,   // another process holds it
  Failed,  // the system could not tell (errno says why: too many open files...)
};

// Takes an exclusive lock on the directory (flock on the directory itself,
// held until the process ends, so a killed run never leaves a stale lock).
// A directory that the process may not open for reading, or that cannot be
// locked at all (a file system without flock), is taken as free. A
// directory already locked by this process counts as locked by it: it is
// not locked twice.
DirectoryLock lockDirectory(const std::string& directory);

// True when another process holds the lock of lockDirectory on the
// directory; the look takes the lock for a moment and leaves it free.
bool directoryInUse(const std::string& directory);

}  // namespace host
