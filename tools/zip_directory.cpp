// The archive pkzip changes, read for its own writer.
#include "zip_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "zip_format.h"

namespace zipwork {
namespace {

using namespace format;

const unsigned char* bytesOf(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// A central header the writer can copy: whole, and plain as
// readArchiveDirectory says.
bool readMember(std::string_view rest, CentralMember& member) {
  // The output fields are filled before the checks decide, so member means something only when
  // this returns true.
  CentralHeader header;
  if (!splitCentralHeader(rest, header)) return false;
  const unsigned char* h = header.fixed();
  member.header = header.whole;
  member.name = header.name;
  member.extra = header.extra;
  member.offset = get32(h + central::Offset);
  member.compressedSize = get32(h + central::CompressedSize);
  return isPlainMember(header) && isPrintable(header.comment) && (get16(h + central::Flags) & EncryptedFlag) == 0;
}

}  // namespace

bool readArchiveDirectory(int handle, ArchiveDirectory& directory) {
  struct stat status;
  ArchiveEnd end;
  if (fstat(handle, &status) != 0 || !S_ISREG(status.st_mode) ||
      !findArchiveEnd(handle, static_cast<std::uint64_t>(status.st_size), end, &directory.comment))
    return false;
  // The size comes from the file itself: one larger than the file is refused before resize would
  // allocate that much.
  if (end.size > static_cast<std::uint64_t>(status.st_size)) return false;
  directory.headers.resize(static_cast<std::size_t>(end.size));
  if (!readAt(handle, directory.headers.data(), directory.headers.size(), end.offset)) return false;
  directory.start = end.offset;
  directory.members = 0;
  std::string_view rest = directory.headers;
  CentralMember member;
  while (!rest.empty()) {
    // The count is tested first, so a header beyond the end record's number fails even when it is
    // well formed. Bytes that are no acceptable header fail too.
    if (directory.members == end.members || !readMember(rest, member)) return false;
    rest.remove_prefix(member.header.size());
    ++directory.members;
  }
  // Too few headers fail here: with 3 promised and 2 found, the loop ends with members at 2.
  return directory.members == end.members;
}

void forEachMember(const ArchiveDirectory& directory, const std::function<void(const CentralMember&)>& visit) {
  std::string_view rest = directory.headers;
  CentralMember member;
  // Each header is parsed again rather than kept. In a directory that readArchiveDirectory
  // accepted they all pass, so the loop ends after the last one.
  while (readMember(rest, member)) {
    visit(member);
    rest.remove_prefix(member.header.size());
  }
}

ArchiveReader::ArchiveReader(int handle)
    : handle_(handle), window_(std::make_unique_for_overwrite<unsigned char[]>(WindowSize)) {}

const unsigned char* ArchiveReader::view(std::uint64_t at, std::size_t count) {
  if (count > WindowSize) return nullptr;
  // The range must lie wholly in the window. With start_ 1000 and held_ 500, 100 bytes at 1450
  // would end at 1550, past 1500, so the window is refilled from 1450.
  if (at >= start_ && at + count <= start_ + held_) return window_.get() + (at - start_);
  start_ = at;
  held_ = 0;
  while (held_ < WindowSize) {
    ssize_t got = pread(handle_, window_.get() + held_, WindowSize - held_, static_cast<off_t>(at + held_));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return nullptr;
    // The end of the file may leave the window short; that matters only if fewer than count bytes
    // came.
    if (got == 0) break;
    held_ += static_cast<std::size_t>(got);
  }
  return held_ >= count ? window_.get() : nullptr;
}

bool readLocalHeader(ArchiveReader& reader, const CentralMember& member, std::uint64_t directoryStart,
                     LocalHeader& local) {
  const unsigned char* header = reader.view(member.offset, LocalSize);
  if (!header || !hasMagic(header, LocalMagic)) return false;
  // Both lengths are taken before the next view, which may overwrite the bytes header points to.
  std::size_t nameSize = get16(header + local::NameLength), extraSize = get16(header + local::ExtraLength);
  // The local header's own name length counts here, not the central one. With offset 100, a name
  // of 8 and 4 extra bytes, the extra fields start at 138 and the data at 142.
  std::uint64_t extraAt = member.offset + LocalSize + nameSize;
  const unsigned char* extra = reader.view(extraAt, extraSize);
  if (!extra) return false;
  local.extra.assign(reinterpret_cast<const char*>(extra), extraSize);
  local.dataOffset = extraAt + extraSize;
  return isPlainExtra(local.extra) && local.dataOffset + member.compressedSize <= directoryStart;
}

std::string mergedLocalExtra(std::string_view central, std::string_view local) {
  struct Field {
    std::string_view whole;  // id, length and data
    bool local;
  };
  auto fields = [](std::string_view extra, bool local) {
    std::vector<Field> list;
    while (extra.size() >= 4) {
      // The length must stay within what is left, as remove_prefix requires; the extra fields
      // passed in have to fill their space exactly.
      std::size_t length = 4 + get16(bytesOf(extra) + 2);
      list.push_back({extra.substr(0, length), local});
      extra.remove_prefix(length);
    }
    return list;
  };
  std::vector<Field> merged = fields(central, false);
  for (const Field& field : fields(local, true)) {
    // Fields are compared whole, so one id with different data counts as two fields. Central A, B
    // and local B, C give B, C.
    auto same = std::find_if(merged.begin(), merged.end(), [&](const Field& f) { return f.whole == field.whole; });
    if (same == merged.end())
      merged.push_back(field);
    else
      same->local = true;
  }
  std::string extra;
  for (const Field& field : merged)
    if (field.local) extra += field.whole;
  return extra;
}

}  // namespace zipwork
