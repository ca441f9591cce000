// The pass over every message of MESSAGES.DAT into MESSAGES.NEW.
#pragma once

// Ends the run when MESSAGES.DAT (passState.input) is 2 GiB or larger: every
// position of the pass is a 32-bit number.
void checkMessageFileSize();

// From where the files stand (just after the PacketHeaderBlock) to the end
// of MESSAGES.DAT; MESSAGES.NEW then ends with the last message kept (what
// duplicates taken out left beyond it is cut off). Ends the run on bad data
// or a failed write. Runs inside the pass frame (pass_frame.h).
void runMessagePass();
