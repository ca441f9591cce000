// The records of a ZIP archive's end and central directory.
#include "host/zip_records.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace host::zip {
namespace {

// Where libzip looks for the end record: the archive comment, the record
// and the Zip64 locator from the end of the file.
constexpr std::size_t TailSize = MostComment + EndSize + LocatorSize;

// The Zip64 end record that the locator before the end record at `end`
// names: directly after the directory, directly before the locator, its
// counts those the end record gives or leaves to it.
bool readZip64End(int file, const unsigned char* locator, std::uint64_t end, ArchiveEnd& found) {
  // The locator gives the disk holding the Zip64 end record at 4, that record's offset at 8 and
  // the number of disks at 16, so a single-disk archive has 0 and 1 here.
  if (get32(locator + 4) != 0 || get32(locator + 16) != 1) return false;
  std::uint64_t at = get64(locator + 8);
  // With the end record at 1000, the locator begins at 980 and the Zip64 record has to begin at
  // 924.
  if (at + Zip64EndSize != end - LocatorSize) return false;
  std::array<unsigned char, Zip64EndSize> record;
  if (!readAt(file, record.data(), record.size(), at)) return false;
  // The record's size field leaves out the signature and itself, 12 bytes, so 44 is the one value
  // accepted; a record with extensible data is refused.
  if (!hasMagic(record.data(), Zip64EndMagic) || get64(record.data() + 4) != Zip64EndSize - 12) return false;
  if (get32(record.data() + 16) != 0 || get32(record.data() + 20) != 0) return false;
  if (get64(record.data() + 24) != get64(record.data() + 32)) return false;
  ArchiveEnd zip64{get64(record.data() + 48), get64(record.data() + 40), get64(record.data() + 32)};
  // A field at its maximum defers to the Zip64 record; one with a real value has to match it.
  if ((found.members != Most16 && found.members != zip64.members) ||
      (found.size != Most32 && found.size != zip64.size) || (found.offset != Most32 && found.offset != zip64.offset))
    return false;
  if (zip64.offset + zip64.size != at) return false;
  found = zip64;
  return true;
}

}  // namespace

bool hasMagic(const unsigned char* p, const std::array<char, 4>& magic) {
  return std::memcmp(p, magic.data(), magic.size()) == 0;
}

bool isPrintable(std::string_view text) {
  // Bytes from 0x80 up fail whether char is signed (below 0x20) or unsigned (above 0x7E). Empty
  // text passes.
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

bool isPlainExtra(std::string_view extra) {
  while (!extra.empty()) {
    // Each field is a 2-byte id and a 2-byte length before its data, so one to three leftover
    // bytes cannot be a field.
    if (extra.size() < 4) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(extra.data());
    std::uint16_t id = get16(p);
    std::size_t length = get16(p + 2);
    if (extra.size() < 4 + length) return false;
    if (std::find(OwnFields.begin(), OwnFields.end(), id) != OwnFields.end()) return false;
    extra.remove_prefix(4 + length);
  }
  return true;
}

std::size_t centralHeaderSize(const unsigned char* p) {
  return CentralSize + get16(p + central::NameLength) + get16(p + central::ExtraLength) +
         get16(p + central::CommentLength);
}

bool splitCentralHeader(std::string_view bytes, CentralHeader& header) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  // The size test comes first because hasMagic reads four bytes unchecked and centralHeaderSize
  // reads up to offset 33.
  if (bytes.size() < CentralSize || !hasMagic(p, CentralMagic)) return false;
  const std::size_t whole = centralHeaderSize(p);
  if (bytes.size() < whole) return false;
  const std::size_t nameSize = get16(p + central::NameLength), extraSize = get16(p + central::ExtraLength);
  // Set only once the whole header is known to fit. With a name of 5, extra fields of 4 and a
  // comment of 3, whole is 58 bytes, and the parts begin at 46, 51 and 55.
  header.whole = bytes.substr(0, whole);
  header.name = bytes.substr(CentralSize, nameSize);
  header.extra = bytes.substr(CentralSize + nameSize, extraSize);
  header.comment = bytes.substr(CentralSize + nameSize + extraSize, whole - CentralSize - nameSize - extraSize);
  return true;
}

bool isPlainMember(const CentralHeader& header) {
  const unsigned char* p = header.fixed();
  return !header.name.empty() && isPrintable(header.name) && isPlainExtra(header.extra) &&
         get16(p + central::Method) != AesMethod && get32(p + central::CompressedSize) != Most32 &&
         get32(p + central::Size) != Most32 && get32(p + central::Offset) != Most32;
}

bool findExtraField(std::string_view extra, std::uint16_t id, std::string_view& data) {
  while (extra.size() >= 4) {
    const auto* p = reinterpret_cast<const unsigned char*>(extra.data());
    // A field that claims more than is left is cut short, not refused as in isPlainExtra: a length
    // of 10 with 6 bytes left yields 6. The cut also keeps remove_prefix within the view.
    std::size_t length = std::min<std::size_t>(get16(p + 2), extra.size() - 4);
    if (get16(p) == id) {
      data = extra.substr(4, length);
      return true;
    }
    extra.remove_prefix(4 + length);
  }
  return false;
}

bool readAt(int file, void* into, std::size_t count, std::uint64_t at) {
  auto* bytes = static_cast<unsigned char*>(into);
  while (count > 0) {
    ssize_t got = pread(file, bytes, count, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    // Zero means the file ended early; the bytes already read stay in the buffer.
    if (got <= 0) return false;
    bytes += got;
    count -= static_cast<std::size_t>(got);
    at += static_cast<std::uint64_t>(got);
  }
  return true;
}

bool writeAt(int file, const void* bytes, std::size_t count, std::uint64_t at) {
  const auto* from = static_cast<const unsigned char*>(bytes);
  while (count > 0) {
    ssize_t put = pwrite(file, from, count, static_cast<off_t>(at));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return false;
    // A write of nothing sets no errno, and trying again could loop forever.
    if (put == 0) {
      errno = ENOSPC;
      return false;
    }
    from += put;
    count -= static_cast<std::size_t>(put);
    at += static_cast<std::uint64_t>(put);
  }
  return true;
}

bool findArchiveEnd(int file, std::uint64_t fileSize, ArchiveEnd& found, std::string* comment) {
  if (fileSize < EndSize) return false;
  std::size_t tailSize = static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, TailSize));
  std::vector<unsigned char> tail(tailSize);
  std::uint64_t tailStart = fileSize - tailSize;
  if (!readAt(file, tail.data(), tailSize, tailStart)) return false;
  const unsigned char* record = nullptr;
  for (std::size_t i = 0; i + EndMagic.size() <= tailSize; ++i) {
    if (!hasMagic(&tail[i], EndMagic)) continue;
    // The signature inside the archive comment counts as a second one too.
    if (record) return false;  // which one libzip takes is its own choice
    record = &tail[i];
  }
  if (!record || record + EndSize > tail.data() + tailSize) return false;
  std::uint64_t end = tailStart + static_cast<std::uint64_t>(record - tail.data());
  std::size_t commentSize = get16(record + 20);
  // In a file of 1000 bytes with a 10-byte comment, the record has to begin at 968.
  if (end + EndSize + commentSize != fileSize) return false;
  if (get16(record + 4) != 0 || get16(record + 6) != 0 || get16(record + 8) != get16(record + 10)) return false;
  // Filled before the last checks, so found may have changed even when the result is false.
  found = {get32(record + 16), get32(record + 12), get16(record + 10)};
  if (comment) comment->assign(reinterpret_cast<const char*>(record + EndSize), commentSize);
  std::size_t at = static_cast<std::size_t>(record - tail.data());
  // The tail has room for a locator even before the longest comment, so at falls below LocatorSize
  // only when the file itself has too few bytes there.
  if (at >= LocatorSize && hasMagic(record - LocatorSize, LocatorMagic))
    return readZip64End(file, record - LocatorSize, end, found);
  // Data put before the archive without adjusting the offsets makes this sum fall short of end.
  return found.offset + found.size == end;
}

}  // namespace host::zip
