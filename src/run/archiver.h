// The runs of the external archivers and the work files.
#pragma once
#include <string>
#include <vector>

#include "run/packet.h"
#include "run/side_files.h"

// The side files the run takes with MESSAGES.DAT, and the members of the
// three runs that follow from them.
void carrySideFiles(Packet& packet, const SideFileSet& sideFiles);

// Each run ends the run when the archiver cannot be started or returns
// non-zero. The extraction takes its members from archive, the packet's
// file or its backup's; the strip and pack runs change the packet's file,
// the pack run adding the index files that ZIPLIST.NDX lists with
// ndxfiles.
void extractPacket(const std::string& archive, const Packet& packet);
void stripPacket(const Packet& packet);
void packPacket(const Packet& packet, bool ndxfiles);

// Creates ZIP.LOG (emptied) and saves standard output and error, as
// extractPacket does first; for a run that picks up after the extraction.
void openZipLog();

struct WorkFile;
// Closes ZIP.LOG and removes the work files the journal names (ZIP.LOG
// among them), as removeWorkFiles does.
void deleteWorkFiles(const std::vector<WorkFile>& files);
