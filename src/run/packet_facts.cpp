// The packet's central directory: MESSAGES.DAT, the cleaned mark, the
// members a strip run keeps; and the packet file's identity.
#include "run/packet_facts.h"

#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "host/files.h"
#include "host/names.h"
#include "host/packet_mark.h"
#include "host/zip_records.h"
#include "qwk/work_names.h"
#include "run/central_directory.h"

namespace {

constexpr std::string_view MessagesName = work_names::Messages;
// What the pack run leaves out besides the side files.
constexpr std::array<std::string_view, 2> StrippedPatterns{work_names::Messages, work_names::IndexPattern};

// True when the member's base name is the name, ASCII case aside.
bool isNamed(std::string_view member, std::string_view name) {
  // Only the base name counts, so "MAIL/messages.dat" is a MESSAGES.DAT as well.
  return host::equalIgnoringCase(host::baseName(member), name);
}

// Decides which members stay out of keptDigest. It has to agree with what the strip run takes out:
// a member removed there but counted here would change the digest, and isStrippedFrom would no
// longer know the packet.
bool isStripped(std::string_view member) {
  std::string_view name = host::baseName(member);
  for (std::string_view pattern : StrippedPatterns)
    if (host::wildcardMatch(pattern, name)) return true;
  for (const SideFile& side : SideFiles)
    if (host::wildcardMatch(side.name, name)) return true;
  return false;
}

bool isMarkText(const void* data, std::size_t length) {
  return data && std::string_view(static_cast<const char*>(data), length) == host::CleanedMarkText;
}

bool isMarked(zip_t* zip, zip_uint64_t index) {
  zip_uint16_t length = 0;
  const zip_uint8_t* data =
      zip_file_extra_field_get_by_id(zip, index, host::CleanedMarkId, 0, &length, ZIP_FL_CENTRAL);
  return isMarkText(data, length);
}

struct KeptMember {
  std::string name;
  std::uint32_t crc;
  std::uint64_t size;
  bool operator<(const KeptMember& other) const { return name < other.name; }
};

std::uint32_t digestOf(std::vector<KeptMember>& kept) {
  // Sorting by name makes the digest independent of the members' order in the archive, which an
  // archiver may change.
  std::sort(kept.begin(), kept.end());
  uLong digest = crc32(0, nullptr, 0);
  for (const KeptMember& member : kept) {
    // One 0 byte, four bytes of CRC-32 and eight of size, lowest byte first on every host: a size
    // of 300 puts 0x2C in numbers[5] and 0x01 in numbers[6].
    std::array<unsigned char, 13> numbers{};
    for (int i = 0; i < 4; ++i) numbers[1 + i] = static_cast<unsigned char>(member.crc >> (8 * i));
    for (int i = 0; i < 8; ++i) numbers[5 + i] = static_cast<unsigned char>(member.size >> (8 * i));
    digest = crc32(digest, reinterpret_cast<const Bytef*>(member.name.data()), static_cast<uInt>(member.name.size()));
    digest = crc32(digest, numbers.data(), numbers.size());  // a 0 ends the name
  }
  return static_cast<std::uint32_t>(digest);
}

}  // namespace

AmbiguousMembers ambiguousMembers(const std::vector<std::string>& names) {
  std::vector<const char*> extracted{work_names::Messages, work_names::Control};
  for (const SideFile& side : SideFiles) extracted.push_back(side.name);
  AmbiguousMembers found;
  for (const char* file : extracted) {
    found.members.clear();
    for (const std::string& name : names)
      if (isNamed(name, file)) found.members.push_back(name);
    if (found.members.size() > 1) {
      found.file = file;
      return found;
    }
  }
  return {};
}

namespace {

// The names taken as one of the files the extraction names.
bool isExtractedName(std::string_view name) {
  if (isNamed(name, work_names::Messages) || isNamed(name, work_names::Control)) return true;
  for (const SideFile& side : SideFiles)
    if (isNamed(name, side.name)) return true;
  return false;
}

// The facts so far and the members a strip run keeps, one member at a time.
struct Reading {
  PacketFacts facts;
  std::vector<KeptMember> kept;
  std::vector<std::string> extracted;  // the members taken as one of the files the extraction names

  // marked: called only for the first MESSAGES.DAT.
  template <typename Marked>
  void add(std::string_view name, std::uint32_t crc, std::uint64_t size, const Marked& marked) {
    if (!facts.hasMessages && isNamed(name, MessagesName)) {
      facts.hasMessages = true;
      facts.cleaned = marked();
      facts.messagesCrc = crc;
      facts.messagesSize = size;
    }
    for (std::size_t side = 0; side < SideFiles.size(); ++side)
      if (isNamed(name, SideFiles[side].name)) facts.sideFiles[side] = true;
    if (!isStripped(name)) kept.push_back({std::string(name), crc, size});
    if (isExtractedName(name)) extracted.emplace_back(name);
  }
};

// libzip's reading, for an archive that is not plain (central_directory.h):
// it decides what such a file holds, as the archivers' libzip does.
Reading readWithLibzip(zip_t* zip) {
  Reading reading;
  if (!zip) return reading;
  reading.facts.readable = true;
  zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(zip, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME)) continue;
    std::uint32_t crc = (stat.valid & ZIP_STAT_CRC) ? stat.crc : 0;
    std::uint64_t size = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
    reading.add(stat.name, crc, size, [&] { return isMarked(zip, index); });
  }
  zip_discard(zip);
  return reading;
}

// The facts of the packet file open on the handle, read through a copy of
// it (the handle left as it was); a handle of -1 gives those of a file
// that cannot be read. A plain archive is read straight from its central
// directory: libzip would hold every member's entry at once, 25 MB for a
// packet of 65,536 index files.
PacketFacts readFactsOfHandle(int handle) {
  Reading reading;
  reading.facts.readable = true;
  bool plain = readPlainDirectoryOf(handle, [&reading](const CentralEntry& entry) {
    reading.add(entry.name, entry.crc, entry.size, [&entry] {
      std::string_view mark;
      return host::zip::findExtraField(entry.extra, host::CleanedMarkId, mark) && isMarkText(mark.data(), mark.size());
    });
  });
  if (!plain) {
    zip_t* zip = nullptr;
    if (int copy = handle < 0 ? -1 : dup(handle); copy >= 0) {
      int error = 0;
      zip = zip_fdopen(copy, 0, &error);
      if (!zip) close(copy);
    }
    reading = readWithLibzip(zip);
  }
  reading.facts.keptDigest = digestOf(reading.kept);
  reading.facts.ambiguous = ambiguousMembers(reading.extracted);
  return reading.facts;
}

// The file's identity with its central directory's facts: those of a
// reading of it, or those of the packet it is a copy of.
template <typename Facts>
PacketIdentity withFacts(const host::FileStamp& file, const Facts& facts) {
  PacketIdentity identity;
  identity.file = file;
  identity.readable = facts.readable;
  identity.hasMessages = facts.hasMessages;
  identity.messagesCrc = facts.messagesCrc;
  identity.messagesSize = facts.messagesSize;
  identity.keptDigest = facts.keptDigest;
  return identity;
}

}  // namespace

PacketIdentity identifyPacket(const std::string& packetFile) {
  PacketFacts facts;
  return identifyPacket(packetFile, facts);
}

PacketIdentity identifyPacket(const std::string& packetFile, PacketFacts& facts) {
  facts = PacketFacts{};
  host::FileStamp file = host::stampOf(packetFile);
  if (!file.present) return {};
  // Read through one handle, opened so that it never waits: a FIFO put at
  // the name would hold the run for good.
  int handle = host::openRegularFile(host::resolvePath(packetFile));
  facts = readFactsOfHandle(handle);
  if (handle >= 0) close(handle);
  return withFacts(file, facts);
}

PacketIdentity identifyHeldPacket(int handle, PacketFacts& facts) {
  facts = PacketFacts{};
  host::FileStamp file = host::stampOfHandle(handle);
  if (!file.present) return {};
  facts = readFactsOfHandle(handle);
  return withFacts(file, facts);
}

bool isStillPacket(const std::string& packetFile, const PacketIdentity& identity) {
  const host::FileStamp now = host::stampOf(packetFile);
  return now.present && identity.file.present && now == identity.file;
}

PacketIdentity identifyCopy(const std::string& copyFile, const PacketIdentity& source) {
  host::FileStamp file = host::stampOf(copyFile);
  return file.present ? withFacts(file, source) : PacketIdentity{};
}

bool isStrippedFrom(const PacketIdentity& packet, const PacketIdentity& before) {
  // Both must be readable because an unreadable file has a digest of 0, the same as an archive
  // with no kept members. Inode, size and time are not compared, since stripping changes the file
  // itself.
  return packet.readable && before.readable && !packet.hasMessages && packet.keptDigest == before.keptDigest;
}

bool isPackedFrom(const PacketIdentity& packet, const PacketIdentity& before, std::uint64_t messagesSize,
                  std::uint32_t messagesCrc) {
  // The MESSAGES.DAT is held against the size and CRC-32 passed in, not against before, whose own
  // may be the old one; before gives only the digest of the kept members.
  return packet.readable && before.readable && packet.hasMessages && packet.messagesSize == messagesSize &&
         packet.messagesCrc == messagesCrc && packet.keptDigest == before.keptDigest;
}
