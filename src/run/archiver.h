// The runs of the external archivers and the work files.
#pragma once
#include <string>
#include <vector>

#include "run/packet.h"
#include "run/side_files.h"

// The line that ends a run whose packet another file replaced, or another
// program wrote into, while the run went on; then the packet's name.
inline constexpr char PacketReplacedMeanwhile[] =
    "\r\n%s was replaced while the run went on; it is left as it is - aborted\r\n";

// The side files the run takes with MESSAGES.DAT, and the members of the
// archiver runs that follow from them.
void carrySideFiles(Packet& packet, const SideFileSet& sideFiles);

// Each run ends the run when the archiver cannot be started or returns
// non-zero. The extraction takes its members from archive, the packet's
// file or its backup's.
void extractPacket(const std::string& archive, const Packet& packet);
// The strip and the pack in one pkzip run, after the console lines of
// both: the new archive is written from the packet without MESSAGES.DAT,
// the index files and the side files, with the new MESSAGES.DAT, side
// files and, under ndxfiles, the index files that ZIPLIST.NDX lists; it
// replaces the packet once, and only while the packet is still the file
// held (host/held_file.h), which pkzip reads. A packet that turned out to
// be replaced or written meanwhile is left as it is: the run ends with
// "... was replaced while the run went on".
// With directoryFirst, what the packet's directory holds (the backup's new
// name) is on disk before the packet is replaced.
void replacePacket(const Packet& packet, bool ndxfiles, char packtype, bool directoryFirst);

// Creates ZIP.LOG (emptied) and saves standard output and error, as
// extractPacket does first; for a run that picks up after the extraction.
void openZipLog();

struct WorkFile;
// Closes ZIP.LOG and removes the work files the journal names (ZIP.LOG
// among them), as removeWorkFiles does.
void deleteWorkFiles(const std::vector<WorkFile>& files);
