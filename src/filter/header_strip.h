// Internet header stripping: recognises gateway mail by its first body line
// and drops its header lines, keeping those KeepList names.
#pragma once
#include <array>
#include <cstdint>

#include "qwk/message_layout.h"

// Reads the next line of the message from MESSAGES.DAT into LineBuffer, at
// most bytesLeft bytes (lowered by what is read): up to a 0xE3 (consumed, not
// stored), 256 bytes or the message's end, then a terminating zero. With
// skipTail, the rest of a line cut at 256 bytes is read and dropped. Returns
// the bytes stored; ends the run when the file ends before the message.
int readBodyLine(bool skipTail, std::int32_t& bytesLeft);

// The input stands at the body of the message whose header lies at
// inputStart. True when its first line shows Internet headers; the input is
// put back at the body's start either way.
bool detectInternetHeaders(std::int32_t inputStart, std::int32_t blockCount);

// Logs and counts the find (passState.headerMessageCount); true when the
// headers are to be stripped (false for the user's own messages that
// Stripmine exempts).
bool noteHeadersFound(const MessageHeader& header);

// Writes the whole body with its header lines stripped, the kept ones
// collected in passState.headerSlots; returns the remainder count (at least
// 1), the bytes written after the header section, those before it being
// added to passState.bodyByteCount.
std::int32_t stripInternetHeaders(std::int32_t inputStart, std::int32_t blockCount);

// Address syntax: 0 when the text is none, else flags 1 ('.'), 2 ('@'), 4 ('!').
unsigned looksLikeAddress(const char* text, bool skipSpaces);

// Writes the filled slots in KeepList order, empties them, then the empty
// separator line when anything was written after the header (the alias
// marker line included).
void flushKeptHeaders();
