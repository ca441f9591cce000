// What a run needs to know of the packet before it works on it, read from
// the archive's central directory (the archivers do all other archive work).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/files.h"

#include "run/side_files.h"

// Two members that the extraction would take as one file: one would be
// extracted over the other, and both left out of the repacked packet.
struct AmbiguousMembers {
  const char* file = nullptr;        // MESSAGES.DAT, CONTROL.DAT or a side file; nullptr: none
  std::vector<std::string> members;  // the members taken as it, in the archive's order
};
// Of the archive's member names, in its order: the first file that the run
// extracts by name (MESSAGES.DAT, CONTROL.DAT, HEADERS.DAT, VOTING.DAT)
// which more than one member would be taken as, as the archivers match
// names: the base name (after the last "/", "\" or ":", so "../" and
// "sub\" lead nowhere else), ASCII case aside; a directory's entry is
// none. Nothing when each is at most one member.
AmbiguousMembers ambiguousMembers(const std::vector<std::string>& names);

struct PacketFacts {
  bool readable = false;     // an archive that could be opened
  bool hasMessages = false;  // it holds a MESSAGES.DAT (any case, any directory)
  bool cleaned = false;      // its MESSAGES.DAT carries the pack run's mark
  SideFileSet sideFiles{};   // the side files it holds (likewise)
  std::uint32_t messagesCrc = 0;   // of the first MESSAGES.DAT, as the central directory gives them
  std::uint64_t messagesSize = 0;
  // CRC-32 over the name, CRC-32 and size of every member that a strip run
  // leaves in the packet (all but MESSAGES.DAT, the index files and the
  // side files), in name order: what the strip and pack runs keep.
  std::uint32_t keptDigest = 0;
  // Members that the extraction would each take as one file, if any.
  AmbiguousMembers ambiguous;
};

// What tells a packet file from any other (the board's next packet under
// the same name, a copy put in its place) and from what a strip or pack
// run made of it: the file's stamp (device, inode, size and modification
// time), and its central directory's facts.
struct PacketIdentity {
  host::FileStamp file;   // file.present: the file could be looked at
  bool readable = false;  // as an archive
  bool hasMessages = false;
  std::uint32_t messagesCrc = 0;
  std::uint64_t messagesSize = 0;
  std::uint32_t keptDigest = 0;
  bool operator==(const PacketIdentity&) const = default;
};

// The packet file (links followed) as it is now; file.present false when
// it cannot be looked at.
PacketIdentity identifyPacket(const std::string& packetFile);
// The same, and the facts of its central directory, from one reading of
// it. A file that is no readable archive gives readable false, and the
// extraction run reports it as before.
PacketIdentity identifyPacket(const std::string& packetFile, PacketFacts& facts);
// The same of the file open on the handle (the packet the run holds).
PacketIdentity identifyHeldPacket(int handle, PacketFacts& facts);

// True when the file is still the one identified: the same stamp. Its
// central directory is not read again: nothing short of a writer that
// puts the file's time back changes what it holds while the stamp stays
// (and a writer at all breaks the lease of a packet held with one).
bool isStillPacket(const std::string& packetFile, const PacketIdentity& identity);

// The identity of a byte for byte copy of the packet identified as source,
// just made: its file's own part, and the source's central directory facts,
// which the copy holds as they are.
PacketIdentity identifyCopy(const std::string& copyFile, const PacketIdentity& source);

// True when packet is what a strip run leaves of before: no MESSAGES.DAT,
// every other member kept.
bool isStrippedFrom(const PacketIdentity& packet, const PacketIdentity& before);

// True when packet is what a pack run makes of before with a MESSAGES.DAT
// of this size and CRC-32: that MESSAGES.DAT, every other member kept.
bool isPackedFrom(const PacketIdentity& packet, const PacketIdentity& before, std::uint64_t messagesSize,
                  std::uint32_t messagesCrc);
