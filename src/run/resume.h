// What a run makes of the journal that an interrupted run left: finish it
// from its work files, start it again, or clean the packet afresh; or stop
// before anything is written, where going on could lose the only copy of
// mail. The facts are gathered first (gatherResumeFacts); the decision
// (planResume) is a function of them alone.
#pragma once
#include <string>
#include <vector>

#include "run/journal.h"
#include "run/packet.h"
#include "run/side_files.h"

// A file in the directory at one of the names MESSAGES.DAT has during a
// run: MESSAGES.DAT (extracted, or the pass's) or MESSAGES.NEW.
struct LooseFile {
  std::string name;
  bool copyOfPacket = false;  // of the size and CRC-32 the packet's central directory gives its MESSAGES.DAT
};

// What the decision needs to know, as it is when the run begins.
struct ResumeFacts {
  Journal journal;             // as read; stage None when there is none
  bool unreadableJournal = false;  // stage None: a journal was there that could not be read
  std::string location;        // the packet's, as packetLocation gives it
  PacketIdentity packet;       // the packet now
  PacketFacts packetFacts;     // its central directory now
  // The journal names another path, and the packet here is that run's
  // packet all the same, known by its identity (its directory renamed):
  // the journal is this packet's.
  bool relocated = false;
  // Where the journal is of another packet: that packet at its path now.
  PacketIdentity journalsPacket;
  // Only where the journal is of this packet:
  PacketIdentity backup;       // the backup beside the packet now (file.present false: none)
  SideFileSet backupSideFiles{};  // the side files the backup holds
  const char* backupAmbiguous = nullptr;  // the file the backup holds more than one member taken as, if any
  bool workFilesMatch = false;    // the pass was complete, and every recorded work file is as its record says
  std::vector<std::string> mismatched;  // the recorded work files that are not
  bool messagesThere = false;           // a MESSAGES.DAT in the directory
  // Only for a journal of version 1, which recorded no work files:
  SideFileSet sideFilesThere{};         // the side files there as work files
  // Unless the packet is the one the journal recorded: MESSAGES.DAT and
  // MESSAGES.NEW as they are in the directory, where they may hold a
  // message (a regular file of two blocks or more).
  std::vector<LooseFile> loose;
  // For the console lines.
  std::string shown;        // the packet, as the console shows it
  std::string backupShown;  // its backup likewise
  std::string file;         // the packet as the directory holds it, for a command to type
  std::string backupFile;   // its backup likewise
};

// Reads what planResume needs: the backup and the work files only where
// the journal is of this packet and may be finished, the files at the
// names of MESSAGES.DAT only where no journal accounts for them.
ResumeFacts gatherResumeFacts(const Journal& journal, const Packet& packet, bool unreadableJournal = false);

enum class ResumeKind {
  Fresh,              // nothing to finish: the packet is cleaned from the start
  Restart,            // the same packet, cleaned again from the start
  RestartFromBackup,  // the same packet, which lacks MESSAGES.DAT: cleaned from its backup
  Continue,           // finished from the work files after the stage done
};

struct ResumePlan {
  ResumeKind kind = ResumeKind::Fresh;
  Stage done = Stage::None;    // Continue: the last stage complete
  const char* line = nullptr;  // the console line that says what the run does, if any
  // Not empty: the run ends with this line, nothing written, where going on
  // could lose the only copy of mail; it names the files that hold it and
  // the step that keeps them and ends the refusal.
  std::string refusal;
  // Continue and RestartFromBackup: the interrupted run's journal, with
  // the packet as it is now (and where it is now); the run goes on with it.
  Journal journal;
  // Continue from a journal of version 1: its work files are recorded as
  // they are now before the run goes on with them.
  bool recordWorkFiles = false;
  // Fresh and Restart and RestartFromBackup: the interrupted run's work
  // files, which the run removes before it begins; those of them not as
  // recorded, which may be no files of its own, are set aside instead, and
  // so is a MESSAGES.DAT or MESSAGES.NEW of a run whose journal cannot be
  // read.
  WorkFiles stale;
  std::vector<SetAside> setAside;
  // The side files the run takes with MESSAGES.DAT: those the packet holds,
  // or its backup (RestartFromBackup), or the work files (Continue).
  SideFileSet sideFiles{};
};

// A run finishes an interrupted one only when its packet is the one
// recorded (or what the interrupted run's archiver made of it), here or
// under the path recorded, and every work file matches its record; a
// backup that is not the one recorded, while the packet is still whole, is
// made again. Another packet in the place of the interrupted run's is
// cleaned afresh, as is a packet when no journal is left, but only where
// nothing a run removes or overwrites may hold the only copy of mail: a
// backup of the interrupted run's packet, or a MESSAGES.DAT or
// MESSAGES.NEW that is no copy of the packet's own, stops the run with a
// line that names them and says to move them away (or, where the packet
// lacks MESSAGES.DAT, to put it back). A journal of the versions whose
// strip and pack were two runs is refused, nothing written, while the
// packet it names, elsewhere, may lack its messages; and where the work
// files do not match and the packet lacks MESSAGES.DAT with no backup to
// start from. Where a journal was there but could not be read, such a
// MESSAGES.DAT or MESSAGES.NEW is set aside, as the journal is.
ResumePlan planResume(const ResumeFacts& facts);

// The shell command that copies the backup back over the packet, for a
// line that tells the user to.
std::string copyBackCommand(const std::string& backupFile, const std::string& packetFile);
