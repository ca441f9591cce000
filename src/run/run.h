// What one run works on and changes, handed to each step that needs it:
// the packet, the journal, and the settings in force.
#pragma once
#include "run/journal.h"
#include "run/packet.h"

struct Run {
  Packet packet;
  Journal journal;  // as the last stage wrote it
  // The settings in force: the configuration's, but for a run that
  // finishes an interrupted one, Ndxfiles as that run had it (its index
  // files are the ones in the directory).
  bool ndxfiles = true;
  bool backup = true;
  char packtype = 0;
};
