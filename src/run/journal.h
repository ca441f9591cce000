// The run's journal: which packet it works on, what that packet was as
// each stage left it, the backup it made and the work files it made, with
// their records; written atomically at the stage boundaries that matter,
// so that the next run can finish a run that was stopped, and can tell
// when the packet or the work files are no longer the ones it made.
#pragma once
#include <optional>
#include <string>

#include "qwk/work_names.h"
#include "run/packet_facts.h"
#include "run/work_files.h"

enum class Stage {
  None,      // no journal: nothing to finish
  Started,   // the packet was chosen; the pass may not be complete
  Passed,    // MESSAGES.DAT and the index files are complete in the directory
  BackedUp,  // the backup is made (or was not asked for): the packet may have been replaced by the new one
  Stripped,  // (versions 1 and 2 only) the packet lacks its old MESSAGES.DAT and index files
  Packed,    // the packet is complete; only the clean-up is left
};

struct Journal {
  // 3 for this program's journals; 2 for those of the version whose strip
  // and pack were two archiver runs (the same lines; its backed-up and
  // stripped stages may have a packet without MESSAGES.DAT); 1 for those of
  // the version before that, which hold only the stage, the Ndxfiles
  // setting and the packet.
  int version = 3;
  Stage stage = Stage::None;
  std::string packet;    // the packet's absolute path, as packetLocation gives it (any bytes)
  bool ndxfiles = true;  // the Ndxfiles setting of the run that wrote it
  PacketIdentity identity;               // the packet as the stage left it
  std::optional<PacketIdentity> backup;  // the backup beside it, as the run made or kept it
  WorkFiles files;                       // what the run made, recorded from stage Passed on
};

// The packet's absolute path (its directory with links resolved, its own
// name as given, so a packet that is a link is known by the link).
std::string packetLocation(const std::string& packetFile);

// The journal in the current directory; Stage::None when there is none. A
// journal that cannot be read or is not one this program wrote is reported
// on the console with the name it is set aside under (MSGSIEVE.J01 to
// MSGSIEVE.J99, renamed, never deleted), and the run goes on without it;
// ends the run when it cannot be set aside. Without setAsideUnreadable
// (a dry run) such a journal is left as it is and read as none. unreadable,
// when given, says whether there was such a journal. A journal that cannot
// be opened for a reason not its own (too many open files) ends the run
// with the reason.
Journal readJournal(bool setAsideUnreadable = true, bool* unreadable = nullptr);

// A packet's identity as the journal writes it.
std::string formatIdentity(const PacketIdentity& identity);

// The journal's text, and the journal a text gives (nullopt when it is no
// journal this program or the version before wrote).
std::string formatJournal(const Journal& journal);
std::optional<Journal> parseJournal(std::string_view text);

// The journal's name in the working directory.
inline constexpr const char* JournalName = work_names::Journal;

// Replaces the journal by this one: its text is written beside it and
// renamed into place. It is never synced: the journal is a hint for
// finishing an interrupted run, and one that a power cut lost (the stage
// before it is read) or tore (set aside) costs the next run only doing
// again what the packet shows. Ends the run when it cannot be written.
void writeJournal(const Journal& journal);

// At the end of a complete run.
void removeJournal();
