// Changes that pkzip writes with its own writer (zip_writer.h) instead of
// libzip: the archive written front to back, a compact record of each
// member until the directory, to the very bytes libzip writes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "archive_source.h"
#include "zip_directory.h"

namespace zipwork {

// Returned when the archive (or a file to add) is not one the writer takes
// with confidence: nothing was printed or written, and libzip makes the
// change instead.
constexpr int NotStreamed = -1;

constexpr const char* ChangedText = ": replaced, written or opened for writing by another program meanwhile; left as it is";

// False leaves every change to libzip (for the checks that compare the two).
extern bool UseOwnWriter;

// The directory of the archive held, when the writer takes it: a missing
// archive (a new one) included.
bool readForOwnWriter(const ArchiveHold& hold, ArchiveDirectory& directory);

// How many members' base names match one of the patterns.
std::uint64_t countMatching(const ArchiveDirectory& directory, const std::vector<std::string>& patterns);

// The members that match one of the patterns go ("Deleting: NAME" for
// each), the files (host paths) come after the others ("Adding: NAME"),
// deflated at the level (0: stored), with the cleaned mark when mark is
// set; the new archive takes the old one's place through installArchive.
// Nothing to leave out and nothing to add: the archive is not touched.
// Returns ExitSuccess, the code of a failure it reported, or NotStreamed.
int changeStreamed(const std::string& path, ArchiveHold& hold, const ArchiveDirectory& directory,
                   const std::vector<std::string>& leftOut, std::vector<std::string>& files, int level, bool mark);

}  // namespace zipwork
