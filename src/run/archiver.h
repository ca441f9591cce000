// The runs of the external archivers and the work files.
#pragma once
#include <string>
#include <vector>

// packetFile is the packet as the directory holds it, the one the archivers
// work on; packetPath the upper-cased form that the console shows.
void extractPacket(const char* packetFile);
void stripPacket(const char* packetPath, const char* packetFile);
void packPacket(const char* packetFile);

// Creates ZIP.LOG (emptied) and saves standard output and error, as
// extractPacket does first; for a run that picks up after the extraction.
void openZipLog();

// Runs the archiver with standard output on ZIP.LOG; ends the run when it
// cannot be started or returns non-zero.
void runArchiver(const char* program, const std::vector<std::string>& arguments,
                 const char* startFailureText, const char* returnCodeFormat);

struct WorkFile;
// Closes ZIP.LOG and removes the work files the journal names (ZIP.LOG
// among them), as removeWorkFiles does.
void deleteWorkFiles(const std::vector<WorkFile>& files);

// The packet holds HEADERS.DAT, VOTING.DAT: the three runs take it with
// MESSAGES.DAT, and deleteWorkFiles deletes it. Set once the packet is chosen.
extern bool packetHasHeaders;
extern bool packetHasVoting;
