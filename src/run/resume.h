// What a run makes of the journal that an interrupted run left: finish it
// from its work files, start it again, or clean the packet afresh; or stop
// before anything is written, where going on could lose the only copy of
// that run's mail.
#pragma once
#include "run/journal.h"
#include "run/packet.h"
#include "run/side_files.h"

enum class ResumeKind {
  Fresh,              // nothing to finish: the packet is cleaned from the start
  Restart,            // the same packet, cleaned again from the start
  RestartFromBackup,  // the same packet, which lacks MESSAGES.DAT: cleaned from its backup
  Continue,           // finished from the work files after the stage done
};

struct ResumePlan {
  ResumeKind kind = ResumeKind::Fresh;
  Stage done = Stage::None;  // Continue: the last stage complete
  const char* line = nullptr;  // the console line that says what the run does, if any
  // Continue and RestartFromBackup: the interrupted run's journal, with
  // the packet as it is now; the run goes on with it.
  Journal journal;
  // Fresh and Restart and RestartFromBackup: the interrupted run's work
  // files, which the run removes before it begins.
  WorkFiles stale;
  // The side files the run takes with MESSAGES.DAT: those the packet holds,
  // or its backup (RestartFromBackup), or the work files (Continue).
  SideFileSet sideFiles{};
};

// A run finishes an interrupted one only when its packet is the one
// recorded (or what the interrupted strip or pack run made of it) and every
// work file matches its record; a backup that is not the one recorded,
// while the packet is still whole, is made again. Ends the run, nothing
// written, when the packet was replaced while that run's mail may be only
// in the backup it made or in its work files, or when the work files do
// not match and the packet lacks MESSAGES.DAT with no backup to start from.
// Takes the packet as inspected, and reads its backup where the decision
// needs it.
ResumePlan planResume(const Journal& journal, const Packet& packet);
