// What a run makes of the journal that an interrupted run left: finish it
// from its work files, start it again, or clean the packet afresh; or stop
// before anything is written, where going on could lose the only copy of
// that run's mail. The facts are gathered first (gatherResumeFacts); the
// decision (planResume) is a function of them alone.
#pragma once
#include <string>

#include "run/journal.h"
#include "run/packet.h"
#include "run/side_files.h"

// What the decision needs to know, as it is when the run begins.
struct ResumeFacts {
  Journal journal;             // as read; stage None when there is none
  std::string location;        // the packet's, as packetLocation gives it
  PacketIdentity packet;       // the packet now
  PacketFacts packetFacts;     // its central directory now
  // Only where the journal is of this packet:
  PacketIdentity backup;       // the backup beside the packet now (file.present false: none)
  SideFileSet backupSideFiles{};  // the side files the backup holds
  bool workFilesMatch = false;    // every recorded work file is as its record says
  // Only for a journal of version 1, which recorded no work files:
  bool messagesThere = false;           // a MESSAGES.DAT in the directory
  SideFileSet sideFilesThere{};         // the side files there as work files
  // For the console lines.
  std::string shown;        // the packet, as the console shows it
  std::string backupShown;  // its backup likewise
};

// Reads what planResume needs: the backup and the work files only where
// the journal is of this packet and may be finished.
ResumeFacts gatherResumeFacts(const Journal& journal, const Packet& packet);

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
  // could lose the only copy of an interrupted run's mail.
  std::string refusal;
  // Continue and RestartFromBackup: the interrupted run's journal, with
  // the packet as it is now; the run goes on with it.
  Journal journal;
  // Continue from a journal of version 1: its work files are recorded as
  // they are now before the run goes on with them.
  bool recordWorkFiles = false;
  // Fresh and Restart and RestartFromBackup: the interrupted run's work
  // files, which the run removes before it begins.
  WorkFiles stale;
  // The side files the run takes with MESSAGES.DAT: those the packet holds,
  // or its backup (RestartFromBackup), or the work files (Continue).
  SideFileSet sideFiles{};
};

// A run finishes an interrupted one only when its packet is the one
// recorded (or what the interrupted run's archiver made of it) and every
// work file matches its record; a backup that is not the one recorded,
// while the packet is still whole, is made again. Another packet in the
// place of this program's own run's is cleaned afresh: the packet was
// never without its messages. A journal of the versions whose strip and
// pack were two runs is refused, nothing written, when the packet was
// replaced while that run's mail may be only in the backup it made or in
// its work files, or when the work files do not match and the packet lacks
// MESSAGES.DAT with no backup to start from.
ResumePlan planResume(const ResumeFacts& facts);
