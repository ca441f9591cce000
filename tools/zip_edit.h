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

// Adds or replaces the files (host paths) under their base names in upper
// case, a member of the same name in another case taking the new name;
// the archive itself is passed over, a missing archive created. Prints
// "Adding: NAME" for each on standard output. A file named twice is added
// once; two files that would be stored under one name are refused (exit 6,
// the archive unchanged). keepStamp: the archive keeps its date and time.
// mark: each member added carries the cleaned mark (host/packet_mark.h).
// An archive named through a symbolic link is changed where the link
// points. Returns ExitSuccess or the code of the failure it reported; the
// archive is replaced only when everything succeeded.
int addToArchive(std::string_view dosPath, std::vector<std::string> files, const Compression& compression,
                 bool keepStamp, bool mark = false);

// Deletes the members whose base names match one of the patterns (DOS
// wildcards, case ignored), printing "Deleting: NAME" for each. An archive
// left without members stays a valid, empty archive. Nothing matched: the
// archive is not touched. keepStamp as above; returns as above.
int deleteFromArchive(std::string_view dosPath, const std::vector<std::string>& patterns, bool keepStamp);

}  // namespace zipwork
