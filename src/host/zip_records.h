// The records of a ZIP archive as libzip reads them: signatures, sizes,
// little-endian numbers, the checks that tell a plain archive, and the end
// record found in a file's tail. What msgsieve's reading of a packet's
// central directory and pkzip's own writer share.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace host::zip {

constexpr std::array<char, 4> LocalMagic{'P', 'K', 3, 4};
constexpr std::array<char, 4> CentralMagic{'P', 'K', 1, 2};
constexpr std::array<char, 4> EndMagic{'P', 'K', 5, 6};
constexpr std::array<char, 4> LocatorMagic{'P', 'K', 6, 7};
constexpr std::array<char, 4> Zip64EndMagic{'P', 'K', 6, 6};

constexpr std::size_t LocalSize = 30;     // a local header before its name
constexpr std::size_t CentralSize = 46;   // a central header before its name
constexpr std::size_t EndSize = 22;       // the end of central directory record
constexpr std::size_t LocatorSize = 20;   // the Zip64 end record's locator
constexpr std::size_t Zip64EndSize = 56;  // the Zip64 end record, without extensible data
constexpr std::size_t MostComment = 65535;
constexpr std::uint32_t Most32 = 0xFFFFFFFF;
constexpr std::uint16_t Most16 = 0xFFFF;

// Fields of a central header; a local header has the same from Version
// needed on, each 4 bytes earlier (it has no "made by"), up to the lengths.
namespace central {
constexpr std::size_t MadeBy = 4, Needed = 6, Flags = 8, Method = 10, Time = 12, Date = 14, Crc = 16,
                      CompressedSize = 20, Size = 24, NameLength = 28, ExtraLength = 30, CommentLength = 32,
                      Disk = 34, InternalAttributes = 36, ExternalAttributes = 38, Offset = 42;
}
namespace local {
constexpr std::size_t NameLength = 26, ExtraLength = 28;
}

constexpr std::uint16_t EncryptedFlag = 0x0001;
constexpr std::uint16_t DescriptorFlag = 0x0008;
constexpr std::uint16_t Utf8Flag = 0x0800;
constexpr std::uint16_t AesMethod = 99;

// Extra fields that libzip reads and writes itself (Zip64 sizes, the Unicode
// name and comment, WinZip AES) and drops from what it copies.
constexpr std::array<std::uint16_t, 4> OwnFields{0x0001, 0x7075, 0x6375, 0x9901};

inline std::uint16_t get16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
inline std::uint32_t get32(const unsigned char* p) {
  return get16(p) | static_cast<std::uint32_t>(get16(p + 2)) << 16;
}
inline std::uint64_t get64(const unsigned char* p) { return get32(p) | static_cast<std::uint64_t>(get32(p + 4)) << 32; }

inline void put16(unsigned char* p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
inline void put32(unsigned char* p, std::uint32_t v) {
  put16(p, static_cast<std::uint16_t>(v));
  put16(p + 2, static_cast<std::uint16_t>(v >> 16));
}
inline void put64(unsigned char* p, std::uint64_t v) {
  put32(p, static_cast<std::uint32_t>(v));
  put32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

bool hasMagic(const unsigned char* p, const std::array<char, 4>& magic);

// Printable ASCII (space to tilde): a name or comment that libzip stores
// and flags as it reads it, with no Unicode field made for it.
bool isPrintable(std::string_view text);

// Extra fields that fill the data exactly, none of them one of OwnFields.
bool isPlainExtra(std::string_view extra);

// A central header's parts, views into the bytes it was split from.
struct CentralHeader {
  std::string_view whole;  // the fixed fields, the name, the extra fields, the comment
  std::string_view name, extra, comment;
  const unsigned char* fixed() const { return reinterpret_cast<const unsigned char*>(whole.data()); }
};

// The length of the central header whose fixed fields (CentralSize bytes)
// begin at p: its name, extra fields and comment included.
std::size_t centralHeaderSize(const unsigned char* p);

// The central header at the start of bytes; false when they do not begin
// with a whole one (its signature, then all its lengths give).
bool splitCentralHeader(std::string_view bytes, CentralHeader& header);

// A member that libzip copies as it is and reads as the header says: a
// printable name that is not empty, plain extra fields, no AES, no size or
// offset left to a Zip64 field. Each reader adds its own rule for the
// comment and the flags.
bool isPlainMember(const CentralHeader& header);

// The data of the first extra field with the id; false when there is none.
bool findExtraField(std::string_view extra, std::uint16_t id, std::string_view& data);

// Reads count bytes at the offset (pread: the handle's offset stays);
// false on an error or the end of the file first.
bool readAt(int file, void* into, std::size_t count, std::uint64_t at);
// Writes count bytes at the offset (pwrite); false with errno on an error
// (ENOSPC where nothing more is written).
bool writeAt(int file, const void* bytes, std::size_t count, std::uint64_t at);

// Where the central directory lies, as the end record says.
struct ArchiveEnd {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t members = 0;
};

// The directory that the only end record of the file's tail describes
// (through its Zip64 end record where a locator stands before it): true
// when there is one such record, the archive comment after it ends the
// file, nothing lies on other disks, its counts agree and the directory
// ends where the records begin. comment (when given) receives the archive
// comment. False for any other file, which is left to libzip to decide.
bool findArchiveEnd(int file, std::uint64_t fileSize, ArchiveEnd& end, std::string* comment = nullptr);

}  // namespace host::zip
