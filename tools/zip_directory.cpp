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

// Where libzip looks for the end record: the archive comment, the record and
// the Zip64 locator from the end of the file.
constexpr std::size_t TailSize = 65535 + EndSize + LocatorSize;

const unsigned char* bytesOf(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

bool readAt(int file, void* into, std::size_t count, std::uint64_t at) {
  auto* bytes = static_cast<unsigned char*>(into);
  while (count > 0) {
    ssize_t got = pread(file, bytes, count, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    count -= static_cast<std::size_t>(got);
    at += static_cast<std::uint64_t>(got);
  }
  return true;
}

struct End {
  std::uint64_t offset = 0, size = 0, members = 0;
};

// The Zip64 end record that the locator before the end record at `end`
// names: directly after the directory and before the locator, its counts
// those the end record gives or leaves to it.
bool readZip64End(int file, const unsigned char* locator, std::uint64_t end, End& found) {
  if (get32(locator + 4) != 0 || get32(locator + 16) != 1) return false;
  std::uint64_t at = get64(locator + 8);
  if (at + Zip64EndSize != end - LocatorSize) return false;
  std::array<unsigned char, Zip64EndSize> record;
  if (!readAt(file, record.data(), record.size(), at)) return false;
  if (!hasMagic(record.data(), Zip64EndMagic) || get64(record.data() + 4) != Zip64EndSize - 12) return false;
  if (get32(record.data() + 16) != 0 || get32(record.data() + 20) != 0) return false;
  if (get64(record.data() + 24) != get64(record.data() + 32)) return false;
  End zip64{get64(record.data() + 48), get64(record.data() + 40), get64(record.data() + 32)};
  if ((found.members != Most16 && found.members != zip64.members) || (found.size != Most32 && found.size != zip64.size) ||
      (found.offset != Most32 && found.offset != zip64.offset))
    return false;
  if (zip64.offset + zip64.size != at) return false;
  found = zip64;
  return true;
}

// The directory that the only end record of the file's tail describes, and
// the archive comment after that record, which ends the file.
bool findEnd(int file, std::uint64_t fileSize, End& found, std::string& comment) {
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
  std::size_t commentSize = get16(record + 20);
  if (end + EndSize + commentSize != fileSize) return false;
  if (get16(record + 4) != 0 || get16(record + 6) != 0 || get16(record + 8) != get16(record + 10)) return false;
  found = {get32(record + 16), get32(record + 12), get16(record + 10)};
  comment.assign(reinterpret_cast<const char*>(record + EndSize), commentSize);
  std::size_t at = static_cast<std::size_t>(record - tail.data());
  if (at >= LocatorSize && hasMagic(record - LocatorSize, LocatorMagic))
    return readZip64End(file, record - LocatorSize, end, found);
  return found.offset + found.size == end;
}

// A central header the writer can copy: whole, and plain as
// readArchiveDirectory says.
bool readMember(std::string_view rest, CentralMember& member) {
  if (rest.size() < CentralSize) return false;
  const unsigned char* h = bytesOf(rest);
  std::size_t nameSize = get16(h + central::NameLength), extraSize = get16(h + central::ExtraLength),
              commentSize = get16(h + central::CommentLength);
  std::size_t whole = CentralSize + nameSize + extraSize + commentSize;
  if (!hasMagic(h, CentralMagic) || rest.size() < whole) return false;
  member.header = rest.substr(0, whole);
  member.name = rest.substr(CentralSize, nameSize);
  member.extra = rest.substr(CentralSize + nameSize, extraSize);
  member.offset = get32(h + central::Offset);
  member.compressedSize = get32(h + central::CompressedSize);
  std::string_view comment = rest.substr(CentralSize + nameSize + extraSize, commentSize);
  return !member.name.empty() && isPrintable(member.name) && isPrintable(comment) && isPlainExtra(member.extra) &&
         (get16(h + central::Flags) & EncryptedFlag) == 0 && get16(h + central::Method) != AesMethod &&
         member.compressedSize != Most32 && get32(h + central::Size) != Most32 && member.offset != Most32;
}

}  // namespace

bool readArchiveDirectory(int handle, ArchiveDirectory& directory) {
  struct stat status;
  End end;
  if (fstat(handle, &status) != 0 || !S_ISREG(status.st_mode) ||
      !findEnd(handle, static_cast<std::uint64_t>(status.st_size), end, directory.comment))
    return false;
  if (end.size > static_cast<std::uint64_t>(status.st_size)) return false;
  directory.headers.resize(static_cast<std::size_t>(end.size));
  if (!readAt(handle, directory.headers.data(), directory.headers.size(), end.offset)) return false;
  directory.start = end.offset;
  directory.members = 0;
  std::string_view rest = directory.headers;
  CentralMember member;
  while (!rest.empty()) {
    if (directory.members == end.members || !readMember(rest, member)) return false;
    rest.remove_prefix(member.header.size());
    ++directory.members;
  }
  return directory.members == end.members;
}

void forEachMember(const ArchiveDirectory& directory, const std::function<void(const CentralMember&)>& visit) {
  std::string_view rest = directory.headers;
  CentralMember member;
  while (readMember(rest, member)) {
    visit(member);
    rest.remove_prefix(member.header.size());
  }
}

ArchiveReader::ArchiveReader(int handle)
    : handle_(handle), window_(std::make_unique_for_overwrite<unsigned char[]>(WindowSize)) {}

const unsigned char* ArchiveReader::view(std::uint64_t at, std::size_t count) {
  if (count > WindowSize) return nullptr;
  if (at >= start_ && at + count <= start_ + held_) return window_.get() + (at - start_);
  start_ = at;
  held_ = 0;
  while (held_ < WindowSize) {
    ssize_t got = pread(handle_, window_.get() + held_, WindowSize - held_, static_cast<off_t>(at + held_));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return nullptr;
    if (got == 0) break;
    held_ += static_cast<std::size_t>(got);
  }
  return held_ >= count ? window_.get() : nullptr;
}

bool readLocalHeader(ArchiveReader& reader, const CentralMember& member, std::uint64_t directoryStart,
                     LocalHeader& local) {
  const unsigned char* header = reader.view(member.offset, LocalSize);
  if (!header || !hasMagic(header, LocalMagic)) return false;
  std::size_t nameSize = get16(header + local::NameLength), extraSize = get16(header + local::ExtraLength);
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
      std::size_t length = 4 + get16(bytesOf(extra) + 2);
      list.push_back({extra.substr(0, length), local});
      extra.remove_prefix(length);
    }
    return list;
  };
  std::vector<Field> merged = fields(central, false);
  for (const Field& field : fields(local, true)) {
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
