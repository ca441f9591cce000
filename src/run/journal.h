// The run's journal: which packet it works on and how far it got, recorded
// atomically at the stage boundaries that matter, so that the next run can
// finish a run that was killed.
#pragma once
#include <string>

enum class Stage {
  None,      // no journal: nothing to finish
  Started,   // the packet was chosen; the pass may not be complete
  Passed,    // MESSAGES.DAT and the index files are complete in the directory
  BackedUp,  // the backup is made (or was not asked for): the strip run may have run
  Stripped,  // the packet lacks its old MESSAGES.DAT and index files
  Packed,    // the packet is complete; only the clean-up is left
};

struct Journal {
  Stage stage = Stage::None;
  std::string packet;    // the packet's absolute path, as packetLocation gives it
  bool ndxfiles = true;  // the Ndxfiles setting of the run that wrote it
};

// The packet's absolute path (its directory with links resolved, its own
// name as given, so a packet that is a link is known by the link).
std::string packetLocation(const std::string& packetFile);

// The journal in the current directory; Stage::None when there is none or
// it is not one this program wrote.
Journal readJournal();

// Replaces the journal by one for this stage, durably; ends the run when it
// cannot be written.
void writeJournal(Stage stage, const std::string& packet, bool ndxfiles);

// At the end of a complete run.
void removeJournal();
