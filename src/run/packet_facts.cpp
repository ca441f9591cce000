// The packet's central directory: MESSAGES.DAT, the cleaned mark, the
// members a strip run keeps; and the packet file's identity.
#include "run/packet_facts.h"

#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "host/files.h"
#include "host/names.h"
#include "host/packet_mark.h"
#include "run/central_directory.h"

namespace {

constexpr std::string_view MessagesName = "MESSAGES.DAT";
// What the strip run takes out besides the side files.
constexpr std::array<std::string_view, 2> StrippedPatterns{"MESSAGES.DAT", "*.NDX"};

// True when the member's base name is the name, ASCII case aside.
bool isNamed(std::string_view member, std::string_view name) {
  return host::equalIgnoringCase(host::baseName(member), name);
}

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
  std::sort(kept.begin(), kept.end());
  uLong digest = crc32(0, nullptr, 0);
  for (const KeptMember& member : kept) {
    std::array<unsigned char, 13> numbers{};
    for (int i = 0; i < 4; ++i) numbers[1 + i] = static_cast<unsigned char>(member.crc >> (8 * i));
    for (int i = 0; i < 8; ++i) numbers[5 + i] = static_cast<unsigned char>(member.size >> (8 * i));
    digest = crc32(digest, reinterpret_cast<const Bytef*>(member.name.data()), static_cast<uInt>(member.name.size()));
    digest = crc32(digest, numbers.data(), numbers.size());  // a 0 ends the name
  }
  return static_cast<std::uint32_t>(digest);
}

// The facts so far and the members a strip run keeps, one member at a time.
struct Reading {
  PacketFacts facts;
  std::vector<KeptMember> kept;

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
  }
};

// libzip's reading, for an archive that is not plain (central_directory.h):
// it decides what such a file holds, as the archivers' libzip does.
Reading readWithLibzip(const std::string& path) {
  Reading reading;
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &error);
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

// A plain archive is read straight from its central directory: libzip
// would hold every member's entry at once, 25 MB for a packet of 65,536
// index files.
PacketFacts readFacts(const std::string& packetFile) {
  const std::string path = host::resolvePath(packetFile);
  Reading reading;
  reading.facts.readable = true;
  bool plain = readPlainDirectory(path, [&reading](const CentralEntry& entry) {
    reading.add(entry.name, entry.crc, entry.size, [&entry] {
      std::string_view mark;
      return findExtraField(entry.extra, host::CleanedMarkId, mark) && isMarkText(mark.data(), mark.size());
    });
  });
  if (!plain) reading = readWithLibzip(path);
  reading.facts.keptDigest = digestOf(reading.kept);
  return reading.facts;
}

}  // namespace

PacketIdentity identifyPacket(const std::string& packetFile) {
  PacketFacts facts;
  return identifyPacket(packetFile, facts);
}

namespace {

// The file's part of the identity: present false when it cannot be looked at.
PacketIdentity statPacket(const std::string& packetFile) {
  PacketIdentity identity;
  struct stat status;
  if (stat(host::resolvePath(packetFile).c_str(), &status) != 0) return identity;
  identity.present = true;
  identity.device = static_cast<std::uint64_t>(status.st_dev);
  identity.inode = static_cast<std::uint64_t>(status.st_ino);
  identity.size = static_cast<std::int64_t>(status.st_size);
#if defined(__APPLE__)
  identity.modifiedSeconds = status.st_mtimespec.tv_sec;
  identity.modifiedNanoseconds = status.st_mtimespec.tv_nsec;
#else
  identity.modifiedSeconds = status.st_mtim.tv_sec;
  identity.modifiedNanoseconds = status.st_mtim.tv_nsec;
#endif
  return identity;
}

// The file's identity with its central directory's facts: those of a
// reading of it, or those of the packet it is a copy of.
template <typename Facts>
PacketIdentity withFacts(PacketIdentity identity, const Facts& facts) {
  identity.readable = facts.readable;
  identity.hasMessages = facts.hasMessages;
  identity.messagesCrc = facts.messagesCrc;
  identity.messagesSize = facts.messagesSize;
  identity.keptDigest = facts.keptDigest;
  return identity;
}

}  // namespace

bool isStillPacket(const std::string& packetFile, const PacketIdentity& identity) {
  const PacketIdentity now = statPacket(packetFile);
  return now.present && identity.present && now.device == identity.device && now.inode == identity.inode &&
         now.size == identity.size && now.modifiedSeconds == identity.modifiedSeconds &&
         now.modifiedNanoseconds == identity.modifiedNanoseconds;
}

PacketIdentity identifyCopy(const std::string& copyFile, const PacketIdentity& source) {
  PacketIdentity identity = statPacket(copyFile);
  return identity.present ? withFacts(identity, source) : identity;
}

PacketIdentity identifyPacket(const std::string& packetFile, PacketFacts& facts) {
  facts = PacketFacts{};
  PacketIdentity identity = statPacket(packetFile);
  if (!identity.present) return identity;
  facts = readFacts(packetFile);
  return withFacts(identity, facts);
}

bool isStrippedFrom(const PacketIdentity& packet, const PacketIdentity& before) {
  return packet.readable && before.readable && !packet.hasMessages && packet.keptDigest == before.keptDigest;
}

bool isPackedFrom(const PacketIdentity& packet, const PacketIdentity& before, std::uint64_t messagesSize,
                  std::uint32_t messagesCrc) {
  return packet.readable && before.readable && packet.hasMessages && packet.messagesSize == messagesSize &&
         packet.messagesCrc == messagesCrc && packet.keptDigest == before.keptDigest;
}
