// Internet header stripping: recognises gateway mail by its first body line
// and drops its header lines, keeping those KeepList names.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "filter/body_line.h"
#include "filter/name_match.h"
#include "qwk/message_layout.h"

// The input stands in the body of the message whose header lies at
// inputStart, where its header section would begin (the body's start, or
// after its long-field lines). True when the line there (body_line.h)
// shows Internet headers; the input is put back where it stood either way.
bool detectInternetHeaders(std::int32_t inputStart, std::int32_t blockCount, Charset charset = Charset::Cp437);

// Logs and counts the find (passState.headerMessageCount); true when the
// headers are to be stripped (false for the user's own messages that
// Stripmine exempts: the names as written, compared as name_match.h does).
bool noteHeadersFound(const MessageNames& names);

// Writes the rest of the body from where the input stands with its header
// lines stripped, the kept ones
// collected in passState.headerSlots; returns the remainder count (at least
// 1), the bytes written after the header section, those before it being
// added to passState.bodyByteCount.
//
// Kludge lines ("@MSGID: ...") at the top of a body are header lines; what
// follows them is a header section only where it begins as gateway mail
// does, or forms a header block closed by an empty line; anything else is
// the message's text and is written unchanged. Lines the stripping writes
// itself end as the section's first line does; a line written back keeps
// its own line end; the line that ends the header section is written
// whole. In a UTF-8 message 0xE3 is text, and the highlight character is
// written in UTF-8.
std::int32_t stripInternetHeaders(std::int32_t inputStart, std::int32_t blockCount,
                                  Charset charset = Charset::Cp437);

// Address syntax: 0 when the text is none, else flags 1 ('.'), 2 ('@'), 4 ('!').
unsigned looksLikeAddress(const char* text, bool skipSpaces);

// Writes the filled slots in KeepList order, each after the highlight
// character and ended with `ending`, empties them, then the empty separator
// line when anything was written after the header (the alias marker line
// included).
void flushKeptHeaders(LineEnding ending, Charset charset = Charset::Cp437);

// The highlight character as a message of the character set holds it:
// Highlight's byte, in UTF-8 its code page 437 character; none for 0.
std::string highlightBytes(Charset charset);
