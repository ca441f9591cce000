// A file held open for reading while the program works on it, with a read
// lease where the system grants one: the lease cannot be had while
// another process has the file open for writing, and is broken (noted
// here, and let go at once, so that the writer is not kept waiting) when
// one opens it so. One file at a time is held.
#pragma once
#include <string>
#include <string_view>

namespace host {

enum class Hold {
  Leased,        // held, with a read lease
  Unleased,      // held; the system grants no lease here (another owner's file, a file system without leases)
  BeingWritten,  // not held: another process has the file open for writing
  Failed,        // not held: it cannot be opened, or is no regular file (errno says why)
};

// Opens the file (links followed, through the resolver) for reading and
// takes a read lease on it, waiting up to a second for a writer that has
// the file open to close it; lets go of a file held before.
Hold holdFile(std::string_view dosPath);
// The same of a host path, taken as it is (no DOS name resolved in it).
Hold holdHostFile(const std::string& hostPath);
// The handle of the file held, or -1. It is not inherited by children,
// unless shareHeldFile says otherwise.
int heldHandle();
// True when the file is held with a lease that no writer has broken.
bool heldFileLeased();
// True when a writer broke the lease since the file was taken.
bool heldFileDisturbed();
// Children started from now on inherit the handle (true) or not (false).
void shareHeldFile(bool shared);
// Lets go of the lease and closes the handle.
void releaseHeldFile();

// True when the handle holds a read lease that no writer has broken (a
// lease taken by the process that handed the handle down counts).
bool handleLeased(int handle);

}  // namespace host
