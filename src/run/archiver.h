// The runs of the external archivers and the work files.
#pragma once
#include <string>
#include <vector>

void extractPacket(const char* packetPath);
void stripPacket(const char* packetPath);
void packPacket(const char* packetPath);

// Runs the archiver with standard output on ZIP.LOG; ends the run when it
// cannot be started or returns non-zero.
void runArchiver(const char* program, const std::vector<std::string>& arguments,
                 const char* startFailureText, const char* returnCodeFormat);

void deleteWorkFiles();
