// Changes to an archive, each replacing it at once: what pkzip does, apart
// from its command line.
#pragma once
#include <zip.h>

#include <string>
#include <string_view>
#include <vector>

#include "zipwork.h"

namespace zipwork {

struct Compression {
  char letter;  // of "-e": x maximum, n normal, f fast, s super fast, 0 none
  zip_int32_t method;
  zip_uint32_t level;
};

// The compression of the letter (0: the default, normal); nullptr for a
// letter that names none.
const Compression* chooseCompression(char letter);

// How a change treats the archive beyond the files it adds.
struct ArchiveChange {
  bool keepStamp = false;  // -k: the archive keeps its date and time
  bool mark = false;       // -j: each member added carries the cleaned mark (host/packet_mark.h)
  // -x: the members whose base names match one of these patterns (DOS
  // wildcards, case ignored) are left out of the new archive.
  std::vector<std::string> leftOut;
  // --archive-fd: the archive is read through this handle, which the
  // caller opened on it (and --leased: holds a read lease on it); -1: pkzip
  // opens it, and takes a lease where it can.
  int archiveHandle = -1;
  bool leased = false;
  // --sync-directory: what the archive's directory holds (a backup renamed
  // there just before) is on disk before the archive is replaced.
  bool syncDirectoryFirst = false;
};

// Leaves out the members that change.leftOut matches, printing "Deleting:
// NAME" for each, and adds or replaces the files (host paths) under their
// base names in upper case, a member of the same name in another case
// taking the new name; the archive itself is passed over, a missing
// archive created. Prints "Adding: NAME" for each on standard output. A
// file named twice is added once; two files that would be stored under
// one name are refused (exit 6, the archive unchanged). An archive named
// through a symbolic link is changed where the link points. Returns
// ExitSuccess or the code of the failure it reported; the archive is
// replaced, once, only when everything succeeded and it is still the file
// read (ExitArchiveChanged otherwise: see installArchive), and it reads
// back as the archive written (ExitWriteError otherwise).
int addToArchive(std::string_view dosPath, std::vector<std::string> files, const Compression& compression,
                 const ArchiveChange& change);

// Deletes the members whose base names match one of the patterns (DOS
// wildcards, case ignored), printing "Deleting: NAME" for each. An archive
// left without members stays a valid, empty archive. Nothing matched: the
// archive is not touched. Of the change, what holds the archive and how it
// is replaced (keepStamp, archiveHandle, leased, syncDirectoryFirst) as
// above; returns as above.
int deleteFromArchive(std::string_view dosPath, const std::vector<std::string>& patterns, const ArchiveChange& change);

}  // namespace zipwork
