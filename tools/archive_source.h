// The archive file as libzip reads it and writes its changes.
#pragma once
#include <zip.h>

#include <cstdint>
#include <string>

#include "host/files.h"

namespace zipwork {

// The archive as pkzip found it, which it replaces only while it is still
// that file: the handle it reads it through and what tells that file from
// another.
struct ArchiveHold {
  int handle = -1;        // -1: there was no archive, and a new one is made
  host::FileStamp stamp;  // the file when pkzip began
  bool leased = false;    // the handle holds a read lease, which a writer breaks
  bool keepStamp = false;  // -k: the new archive gets the old one's modification time
  bool syncDirectoryFirst = false;  // the directory is synced, with the new data, before the archive is replaced
  bool changed = false;    // set when the archive turned out to be no longer that file
  // libzip's new archive must read back with this many members before it
  // takes the archive's place (-1: not checked); unreadable is set when not.
  std::int64_t membersWritten = -1;
  bool unreadable = false;
};

// Puts the work file (its data synced, its handle still open for the
// stamp) in the archive's place at path, where the archive is still the
// file held: unlinked or renamed over by another, rewritten in place, or
// opened for writing (a broken lease) since pkzip began, it stays, the
// work file goes, and hold.changed is set. Where the file system can, the
// two are exchanged in one step and what was swapped out is checked, and
// swapped back when it is not the file held; elsewhere the check comes
// just before the rename. The directory is synced after. work is cleared
// once its name no longer holds the work file (it took the archive's place,
// or went). 0 on success, else -1 with errno.
int installArchive(std::string& work, int workHandle, const std::string& path, ArchiveHold& hold);

// A libzip source over the archive at the host path: it reads the archive
// as it stands and writes a changed one to a hidden work file beside it
// (".NAME.pkzip-N.tmp"), which takes the archive's place, with its
// permissions, only once all of it is written. An interrupted run leaves
// nothing that a search for packets would find, and choosing the work
// file's name needs no random numbers (libzip's own file source draws them
// from its crypto library, whose start-up costs 2 MiB). A missing archive
// reads as a missing file, so that ZIP_CREATE starts it anew. The archive
// is read through hold's handle, and replaced through installArchive.
// nullptr, with the error set, when there is no memory.
zip_source_t* archiveFileSource(const std::string& path, ArchiveHold& hold, zip_error_t* error);

// Creates a new, empty work file beside path; its name goes into work.
// nullptr when none could be created.
FILE* createWorkFile(const std::string& path, std::string& work);

}  // namespace zipwork
