// The members a ZIP archive's central directory lists, read from the file a
// piece at a time: a packet of 65,536 index files costs no table of them.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// What the packet's facts take of a member; the views hold during the call.
struct CentralEntry {
  std::string_view name;   // as stored: printable ASCII
  std::uint32_t crc = 0;
  std::uint64_t size = 0;  // uncompressed
  std::string_view extra;  // the central header's extra fields
};

// Calls visit for each member, in the directory's order, and returns true
// when the file is a plain archive, one that libzip reads to the very
// same names, CRCs, sizes and extra fields: one end record (Zip64 or not)
// right after the directory, nothing on other disks, every header whole,
// names and comments in printable ASCII, no size or offset only in a Zip64
// field, no extra field from which libzip would take another name or
// which it checks itself. Any other file, one that cannot be read included,
// gives false, possibly after calls for the members before the point: the
// caller then asks libzip.
bool readPlainDirectory(const std::string& path, const std::function<void(const CentralEntry&)>& visit);
// The same, of the file open on the handle (read with pread: its offset
// is left as it was).
bool readPlainDirectoryOf(int handle, const std::function<void(const CentralEntry&)>& visit);
