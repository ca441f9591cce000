// The pass over every message of MESSAGES.DAT into MESSAGES.NEW.
#pragma once
#include <cstdint>

// Messages written so far, less deleted duplicates; while a message is
// decided, its index among the kept messages.
extern std::int32_t MessageCount;
// Bytes written after the current message's header.
extern std::int32_t BodyByteCount;

// Ends the run when MESSAGES.DAT (MessagesIn) is 2 GiB or larger: every
// position of the pass is a 32-bit number.
void checkMessageFileSize();

// Ends the run on a MESSAGES.DAT whose messages cannot be read as they say.
[[noreturn]] void abortInvalidMessageData();

// Sets the pass-wide state to its start: counts, furthest output, spinner.
void resetMessagePass();

// From the streams' current positions (just after the PacketHeaderBlock) to
// the end of MESSAGES.DAT, then the tail fill. Ends the run on bad data or a
// failed write.
void runMessagePass();
