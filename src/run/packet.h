// The packet a run works on: chosen among the files the specifications
// match, named as the console shows it, inspected once, and handed to every
// step of the run.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/held_file.h"
#include "run/packet_facts.h"
#include "run/side_files.h"

// The members each archiver run names, as the archivers match them (ASCII
// case aside).
struct ArchiverMembers {
  std::vector<std::string> extracted;  // MESSAGES.DAT, CONTROL.DAT and the side files
  std::vector<std::string> stripped;   // the index files, MESSAGES.DAT and the side files
  std::vector<std::string> packed;     // MESSAGES.DAT and the side files (the index files come by ZIPLIST.NDX)
};

struct Packet {
  // Chosen (choosePacket):
  std::string shown;       // the full path, upper-cased: as the console and the run log show it
  std::string file;        // the path as the directory holds it, which every operation on the packet
                           // uses (shown could name a case twin)
  std::uint16_t date = 0;  // its DOS stamp when it was found
  std::uint16_t time = 0;
  // Inspected once the directory is the run's (inspectPacket):
  std::string location;     // its absolute path, by which the journal knows it (packetLocation)
  PacketIdentity identity;  // the file as it was then
  PacketFacts facts;        // its central directory then (read with the identity)
  std::string backupShown;  // the backup's path as the console shows it: ".BAK" for the extension
  std::string backupFile;   // where the backup lies: beside the file, under that name
  // Settled once the run knows where its mail comes from (carrySideFiles
  // of archiver.h); until then the side files are those the packet holds.
  SideFileSet sideFiles{};  // the side files that go with MESSAGES.DAT through the run
  ArchiverMembers members;  // what the three archiver runs name
};

// The newest match of all the specifications (a shell hands over an
// unquoted *.QWK as many names): a later one replaces the candidate only
// with a strictly later stamp, so of equal stamps the one reported first
// wins, the specifications taken in their order. Its path as shown is the
// specification's directory part (both separators count) or drive, then
// the name found, upper-cased. Ends the run when nothing matches, or when
// a specification or the path shown is longer than the host's PATH_MAX.
Packet choosePacket(const std::vector<std::string>& specs);

// "Processing packet:" on the console, and the packet's name and stamp in
// the run log.
void reportPacket(const Packet& packet);

// Fills in what the run takes from the packet file before it works on it:
// its location, its identity and facts (one reading of its central
// directory), its backup's names, and the side files it holds.
void inspectPacket(Packet& packet);
// The same, of the packet held open (host/held_file.h) from now until the
// run replaces it, read through the handle it is held by. BeingWritten:
// another process has it open for writing; the packet is not held, nor
// inspected. Failed: errno says why it could not be held.
host::Hold inspectHeldPacket(Packet& packet);
