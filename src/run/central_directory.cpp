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
    const std::size_t whole = centralHeaderSize(pieces.bytes.data() + pieces.start);
    CentralHeader header;
    plain = pieces.hold(whole) &&
            splitCentralHeader({reinterpret_cast<const char*>(pieces.bytes.data() + pieces.start), whole}, header);
    if (!plain) break;
    const unsigned char* fixed = header.fixed();
    plain = isPlainMember(header) && ((get16(fixed + central::Flags) & Utf8Flag) == 0 || isPrintable(header.comment));
    if (!plain) break;
    visit({header.name, get32(fixed + central::Crc), get32(fixed + central::Size), header.extra});
    pieces.start += whole;
    ++seen;
  }
  return plain && seen == directory.members && pieces.left == 0 && pieces.start == pieces.end;
}
