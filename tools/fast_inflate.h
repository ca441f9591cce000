// A member's deflated data inflated by a faster inflater than the one
// libzip reads with (zlib), where the build has one: in a run on a large
// packet the extraction is the longest part that no thread can share.
#pragma once
#include <zip.h>

#include <cstdio>

namespace zipwork {

enum class FastInflate {
  Done,         // the member's data is in the stream, of the archive's size and CRC-32
  NotDone,      // the stream is as it was given (empty): the caller extracts as usual
  WriteFailed,  // the stream could not be written
};

// Inflates a deflated, unencrypted member into the empty stream. Anything
// but data that ends where the archive says, with its size and CRC-32
// (damaged data, a short or long member, an archive that cannot be read),
// gives NotDone with the stream emptied again: libzip's own reading then
// decides, and reports what it finds in its own words.
FastInflate inflateFast(zip_t* zip, zip_uint64_t index, const zip_stat_t& stat, FILE* out);

}  // namespace zipwork
