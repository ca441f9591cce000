// The central directory of a plain ZIP archive, member by member.
#include "run/central_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "host/files.h"
#include "host/zip_records.h"

namespace {

using namespace host::zip;

constexpr std::size_t PieceSize = 64 * 1024;  // of the directory in memory at once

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
  int file = host::openRegularFile(path);
  if (file < 0) return false;
  bool plain = readPlainDirectoryOf(file, visit);
  close(file);
  return plain;
}

bool readPlainDirectoryOf(int file, const std::function<void(const CentralEntry&)>& visit) {
  struct stat status;
  ArchiveEnd directory;
  bool plain = fstat(file, &status) == 0 && S_ISREG(status.st_mode) &&
               findArchiveEnd(file, static_cast<std::uint64_t>(status.st_size), directory);
  Pieces pieces{file, directory.offset, directory.size};
  std::uint64_t seen = 0;
  while (plain && pieces.hold(1)) {
    if (seen == directory.members || !pieces.hold(CentralSize)) {
      plain = false;
      break;
    }
    const unsigned char* header = pieces.bytes.data() + pieces.start;
    std::size_t nameSize = get16(header + central::NameLength), extraSize = get16(header + central::ExtraLength), commentSize = get16(header + central::CommentLength);
    std::size_t whole = CentralSize + nameSize + extraSize + commentSize;
    plain = hasMagic(header, CentralMagic) && pieces.hold(whole);
    if (!plain) break;
    header = pieces.bytes.data() + pieces.start;
    const char* text = reinterpret_cast<const char*>(header + CentralSize);
    CentralEntry entry{{text, nameSize}, get32(header + central::Crc), get32(header + central::Size), {text + nameSize, extraSize}};
    std::string_view comment(text + nameSize + extraSize, commentSize);
    std::uint16_t flags = get16(header + central::Flags);
    plain = !entry.name.empty() && isPrintable(entry.name) && isPlainExtra(entry.extra) &&
            ((flags & Utf8Flag) == 0 || isPrintable(comment)) && get16(header + central::Method) != AesMethod &&
            get32(header + central::CompressedSize) != Most32 && entry.size != Most32 && get32(header + central::Offset) != Most32;
    if (!plain) break;
    visit(entry);
    pieces.start += whole;
    ++seen;
  }
  return plain && seen == directory.members && pieces.left == 0 && pieces.start == pieces.end;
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
