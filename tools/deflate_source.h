// A file's data for a ZIP member, deflated by zlib directly.
#pragma once
#include <zip.h>

#include <cstdint>

namespace zipwork {

// A libzip source that reads the file and hands over its data already
// deflated at the level (1 to 9), with its size, CRC, time and Unix
// attributes as zip_source_file gives them; libzip copies such data into the
// archive as it is. zlib then works at its default memory level, which on
// packet text is faster than the one libzip chooses for itself, for the
// same compression level, and a file of several blocks is deflated on
// worker threads, one for each processor, fewer in an archive of many
// members (see block_deflate.h). The path is the caller's: it must stay as
// it is while the source lives (until the archive is closed or discarded).
// nullptr (the error in zip) when the file cannot be examined.
zip_source_t* deflatedFileSource(zip_t* zip, const char* path, int level, std::uint64_t members);

}  // namespace zipwork
