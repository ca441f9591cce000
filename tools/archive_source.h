// The archive file as libzip reads it and writes its changes.
#pragma once
#include <zip.h>

#include <string>

namespace zipwork {

// A libzip source over the archive at the host path: it reads the archive
// as it stands and writes a changed one to a hidden work file beside it
// (".NAME.pkzip-N.tmp"), which takes the archive's place, with its
// permissions, only once all of it is written. An interrupted run leaves
// nothing that a search for packets would find, and choosing the work
// file's name needs no random numbers (libzip's own file source draws them
// from its crypto library, whose start-up costs 2 MiB). A missing archive
// reads as a missing file, so that ZIP_CREATE starts it anew. nullptr, with
// the error set, when there is no memory.
zip_source_t* archiveFileSource(const std::string& path, zip_error_t* error);

// Creates a new, empty work file beside path; its name goes into work.
// nullptr when none could be created.
FILE* createWorkFile(const std::string& path, std::string& work);

}  // namespace zipwork
