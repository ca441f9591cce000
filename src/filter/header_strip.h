// Internet header stripping: recognises gateway mail by its first body line
// and drops its header lines, keeping those KeepList names.
#pragma once
#include <array>
#include <cstdint>

#include "filter/body_line.h"
#include "qwk/message_layout.h"

// The input stands at the body of the message whose header lies at
// inputStart. True when its first line (body_line.h) shows Internet headers;
// the input is put back at the body's start either way.
bool detectInternetHeaders(std::int32_t inputStart, std::int32_t blockCount);

// Logs and counts the find (passState.headerMessageCount); true when the
// headers are to be stripped (false for the user's own messages that
// Stripmine exempts).
bool noteHeadersFound(const MessageHeader& header);

// Writes the whole body with its header lines stripped, the kept ones
// collected in passState.headerSlots; returns the remainder count (at least
// 1), the bytes written after the header section, those before it being
// added to passState.bodyByteCount.
//
// Kludge lines ("@MSGID: ...") at the top of a body are header lines; what
// follows them is a header section only where it begins as gateway mail
// does, or forms a header block closed by an empty line; anything else is
// the message's text and is written unchanged. Lines the stripping writes
// itself end as the body's first line does; a line written back keeps its
// own line end; the line that ends the header section is written whole.
std::int32_t stripInternetHeaders(std::int32_t inputStart, std::int32_t blockCount);

// Address syntax: 0 when the text is none, else flags 1 ('.'), 2 ('@'), 4 ('!').
unsigned looksLikeAddress(const char* text, bool skipSpaces);

// Writes the filled slots in KeepList order, each line ended with `ending`,
// empties them, then the empty separator line when anything was written
// after the header (the alias marker line included).
void flushKeptHeaders(LineEnding ending);
