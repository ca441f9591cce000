// What a run needs to know of the packet before it works on it, read from
// the archive's central directory (the archivers do all other archive work).
#pragma once
#include <string>

struct PacketFacts {
  bool readable = false;     // an archive that could be opened
  bool hasMessages = false;  // it holds a MESSAGES.DAT (any case, any directory)
  bool cleaned = false;      // its MESSAGES.DAT carries the pack run's mark
  bool hasHeaders = false;   // it holds a HEADERS.DAT (any case, any directory)
  bool hasVoting = false;    // it holds a VOTING.DAT (likewise)
};

// A file that is no readable archive gives readable false, and the
// extraction run reports it as before.
PacketFacts inspectPacket(const std::string& packetFile);
