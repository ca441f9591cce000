// The archive pkzip changes, read for its own writer: the central directory
// of an archive that libzip reads and rewrites in a way the writer repeats
// byte for byte, and the members' local headers and data.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zipwork {

// A member as its central header gives it; the views hold while the
// directory they were read from lives.
struct CentralMember {
  std::string_view header;  // the whole central header: fixed fields, name, extra fields, comment
  std::string_view name;
  std::string_view extra;
  std::uint64_t offset = 0;          // of its local header
  std::uint64_t compressedSize = 0;  // of its data
};

// The central directory whole, and what the end record says beside it.
struct ArchiveDirectory {
  std::string headers;   // the central headers, in order
  std::uint64_t members = 0;
  std::uint64_t start = 0;  // the directory's offset: every member's data ends before it
  std::string comment;      // the archive comment, as stored
};

// Reads the directory of the archive open on the handle (pread: its offset
// stays) and returns true when the writer can take the archive: one end
// record (Zip64 or not) right after the directory and the comment up to the
// end of the file, nothing on other disks, the counts that libzip reads,
// every header whole, names and comments in printable ASCII, no member
// encrypted or of WinZip AES, no size or offset only in a Zip64 field, extra
// fields that fill their space exactly, none that libzip reads itself. False
// for any other file (it is left to libzip, which decides what it holds), one
// that cannot be read included.
bool readArchiveDirectory(int handle, ArchiveDirectory& directory);

// Calls visit for each member of the directory, in order.
void forEachMember(const ArchiveDirectory& directory, const std::function<void(const CentralMember&)>& visit);

// The old archive read forward through a window of it, for the local
// headers and the data of the members kept.
class ArchiveReader {
 public:
  explicit ArchiveReader(int handle);
  // count bytes from at on, valid until the next call; nullptr when the
  // file has not that many there, or cannot be read (errno then set).
  const unsigned char* view(std::uint64_t at, std::size_t count);
  static constexpr std::size_t WindowSize = 256 * 1024;

 private:
  int handle_;
  std::unique_ptr<unsigned char[]> window_;  // WindowSize bytes, not zeroed
  std::uint64_t start_ = 0;
  std::size_t held_ = 0;
};

// Where a member's local header says its data begins, and its extra fields.
struct LocalHeader {
  std::uint64_t dataOffset = 0;
  std::string extra;
};

// The member's local header, when it is one the writer copies from: its
// signature, extra fields as plain as the central header's, and its data
// before the directory. False otherwise (or on a read failure, errno set).
bool readLocalHeader(ArchiveReader& reader, const CentralMember& member, std::uint64_t directoryStart,
                     LocalHeader& local);

// The extra fields libzip gives a member's new local header: the central
// fields that the old local header also holds, then the other local ones,
// each once.
std::string mergedLocalExtra(std::string_view central, std::string_view local);

}  // namespace zipwork
