// The central directory of a plain ZIP archive, member by member.
#include "run/central_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t EndSize = 22;           // the end of central directory record
constexpr std::size_t LocatorSize = 20;       // the Zip64 end record's locator
constexpr std::size_t Zip64EndSize = 56;      // the Zip64 end record, without extensible data
constexpr std::size_t HeaderSize = 46;        // a central header before its name
constexpr std::size_t MostComment = 65535;
// Where libzip looks for the end record: the archive comment, the record
// and the Zip64 locator from the end of the file.
constexpr std::size_t TailSize = MostComment + EndSize + LocatorSize;
constexpr std::size_t PieceSize = 64 * 1024;  // of the directory in memory at once
constexpr std::uint32_t NoSize32 = 0xFFFFFFFF;

constexpr std::array<char, 4> EndMagic{'P', 'K', 5, 6};
constexpr std::array<char, 4> LocatorMagic{'P', 'K', 6, 7};
constexpr std::array<char, 4> Zip64EndMagic{'P', 'K', 6, 6};
constexpr std::array<char, 4> HeaderMagic{'P', 'K', 1, 2};

// Extra fields that libzip reads itself: Zip64 sizes, the Unicode name and
// comment (which replace the stored ones), WinZip AES.
constexpr std::array<std::uint16_t, 4> FieldsLibzipReads{0x0001, 0x7075, 0x6375, 0x9901};
constexpr std::uint16_t AesMethod = 99;
constexpr std::uint16_t Utf8Flag = 1 << 11;

std::uint16_t get16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t get32(const unsigned char* p) { return get16(p) | static_cast<std::uint32_t>(get16(p + 2)) << 16; }
std::uint64_t get64(const unsigned char* p) { return get32(p) | static_cast<std::uint64_t>(get32(p + 4)) << 32; }

bool hasMagic(const unsigned char* p, const std::array<char, 4>& magic) {
  return std::memcmp(p, magic.data(), magic.size()) == 0;
}

bool readAt(int file, unsigned char* into, std::size_t count, std::uint64_t at) {
  while (count > 0) {
    ssize_t got = pread(file, into, count, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    into += got;
    count -= static_cast<std::size_t>(got);
    at += static_cast<std::uint64_t>(got);
  }
  return true;
}

struct Directory {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t entries = 0;
};

bool isPrintable(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// The Zip64 end record that the locator before the end record at `end`
// names: directly after the directory, directly before the locator, its
// counts those the end record gives or leaves to it.
bool readZip64End(int file, const unsigned char* locator, std::uint64_t end, Directory& directory) {
  if (get32(locator + 4) != 0 || get32(locator + 16) != 1) return false;
  std::uint64_t at = get64(locator + 8);
  if (at + Zip64EndSize != end - LocatorSize) return false;
  std::array<unsigned char, Zip64EndSize> record;
  if (!readAt(file, record.data(), record.size(), at)) return false;
  if (!hasMagic(record.data(), Zip64EndMagic) || get64(record.data() + 4) != Zip64EndSize - 12) return false;
  if (get32(record.data() + 16) != 0 || get32(record.data() + 20) != 0) return false;
  if (get64(record.data() + 24) != get64(record.data() + 32)) return false;
  Directory zip64{get64(record.data() + 48), get64(record.data() + 40), get64(record.data() + 32)};
  if ((directory.entries != 0xFFFF && directory.entries != zip64.entries) ||
      (directory.size != NoSize32 && directory.size != zip64.size) ||
      (directory.offset != NoSize32 && directory.offset != zip64.offset))
    return false;
  if (zip64.offset + zip64.size != at) return false;
  directory = zip64;
  return true;
}

// The directory the only end record of the file's tail describes.
bool findDirectory(int file, std::uint64_t fileSize, Directory& directory) {
  if (fileSize < EndSize) return false;
  std::size_t tailSize = static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, TailSize));
  std::vector<unsigned char> tail(tailSize);
  std::uint64_t tailStart = fileSize - tailSize;
  if (!readAt(file, tail.data(), tailSize, tailStart)) return false;
  const unsigned char* record = nullptr;
  for (std::size_t i = 0; i + EndMagic.size() <= tailSize; ++i) {
    if (!hasMagic(&tail[i], EndMagic)) continue;
    if (record) return false;  // which one libzip takes is its own choice
    record = &tail[i];
  }
  if (!record || record + EndSize > tail.data() + tailSize) return false;
  std::uint64_t end = tailStart + static_cast<std::uint64_t>(record - tail.data());
  if (end + EndSize + get16(record + 20) != fileSize) return false;
  if (get16(record + 4) != 0 || get16(record + 6) != 0 || get16(record + 8) != get16(record + 10)) return false;
  directory = {get32(record + 16), get32(record + 12), get16(record + 10)};
  std::size_t at = static_cast<std::size_t>(record - tail.data());
  if (at >= LocatorSize && hasMagic(record - LocatorSize, LocatorMagic))
    return readZip64End(file, record - LocatorSize, end, directory);
  return directory.offset + directory.size == end;
}

// Well formed: fields that fill the extra data exactly, none that libzip
// reads for itself.
bool isPlainExtra(std::string_view extra) {
  while (!extra.empty()) {
    if (extra.size() < 4) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(extra.data());
    std::uint16_t id = get16(p);
    std::size_t length = get16(p + 2);
    if (extra.size() < 4 + length) return false;
    if (std::find(FieldsLibzipReads.begin(), FieldsLibzipReads.end(), id) != FieldsLibzipReads.end()) return false;
    extra.remove_prefix(4 + length);
  }
  return true;
}

// The directory's bytes, a piece at a time.
struct Pieces {
  int file;
  std::uint64_t next;  // file offset of the bytes not yet read
  std::uint64_t left;  // of the directory, not yet read
  std::vector<unsigned char> bytes = std::vector<unsigned char>(PieceSize);
  std::size_t start = 0, end = 0;

  // At least count bytes from start on, unless the directory or the piece
  // has no room for them.
  bool hold(std::size_t count) {
    if (end - start >= count) return true;
    if (count > bytes.size()) return false;
    std::memmove(bytes.data(), bytes.data() + start, end - start);
    end -= start;
    start = 0;
    auto more = static_cast<std::size_t>(std::min<std::uint64_t>(left, bytes.size() - end));
    if (!readAt(file, bytes.data() + end, more, next)) return false;
    next += more;
    left -= more;
    end += more;
    return end >= count;
  }
};

}  // namespace

bool readPlainDirectory(const std::string& path, const std::function<void(const CentralEntry&)>& visit) {
  int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  bool plain = readPlainDirectoryOf(file, visit);
  close(file);
  return plain;
}

bool readPlainDirectoryOf(int file, const std::function<void(const CentralEntry&)>& visit) {
  struct stat status;
  Directory directory;
  bool plain = fstat(file, &status) == 0 && S_ISREG(status.st_mode) &&
               findDirectory(file, static_cast<std::uint64_t>(status.st_size), directory);
  Pieces pieces{file, directory.offset, directory.size};
  std::uint64_t seen = 0;
  while (plain && pieces.hold(1)) {
    if (seen == directory.entries || !pieces.hold(HeaderSize)) {
      plain = false;
      break;
    }
    const unsigned char* header = pieces.bytes.data() + pieces.start;
    std::size_t nameSize = get16(header + 28), extraSize = get16(header + 30), commentSize = get16(header + 32);
    std::size_t whole = HeaderSize + nameSize + extraSize + commentSize;
    plain = hasMagic(header, HeaderMagic) && pieces.hold(whole);
    if (!plain) break;
    header = pieces.bytes.data() + pieces.start;
    const char* text = reinterpret_cast<const char*>(header + HeaderSize);
    CentralEntry entry{{text, nameSize}, get32(header + 16), get32(header + 24), {text + nameSize, extraSize}};
    std::string_view comment(text + nameSize + extraSize, commentSize);
    std::uint16_t flags = get16(header + 8);
    plain = !entry.name.empty() && isPrintable(entry.name) && isPlainExtra(entry.extra) &&
            ((flags & Utf8Flag) == 0 || isPrintable(comment)) && get16(header + 10) != AesMethod &&
            get32(header + 20) != NoSize32 && entry.size != NoSize32 && get32(header + 42) != NoSize32;
    if (!plain) break;
    visit(entry);
    pieces.start += whole;
    ++seen;
  }
  return plain && seen == directory.entries && pieces.left == 0 && pieces.start == pieces.end;
}

bool findExtraField(std::string_view extra, std::uint16_t id, std::string_view& data) {
  while (extra.size() >= 4) {
    const auto* p = reinterpret_cast<const unsigned char*>(extra.data());
    std::size_t length = std::min<std::size_t>(get16(p + 2), extra.size() - 4);
    if (get16(p) == id) {
      data = extra.substr(4, length);
      return true;
    }
    extra.remove_prefix(4 + length);
  }
  return false;
}
