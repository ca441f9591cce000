// HEADERS.DAT, which today's boards add to a packet: .ini sections, each
// named by the byte position of a message's header in MESSAGES.DAT in
// hexadecimal ("[7f80]"), holding what QWK's header has no room for (full
// names and subject, Message-ID, In-Reply-To, time zone, character set) as
// "Key: value" lines.
#pragma once
#include <cstddef>
#include <cstdint>

// What became of the message whose header stood at a place of the old
// MESSAGES.DAT: its place in the new one, or one of these.
constexpr std::int64_t MessageDeleted = -1;  // a twit or a duplicate
constexpr std::int64_t NoMessageThere = -2;  // no message header stood there
using NewPlaceLookup = std::int64_t (*)(std::int64_t oldPlace);

// The longest line taken, its line end not counted.
constexpr std::size_t HeadersLineLimit = 64 * 1024;

// Writes target from source, line by line: a section whose name is the
// hexadecimal place of a message header gets the message's new place as
// its name (lower-case hexadecimal) or, when the message was deleted, is
// left out with all its lines; a section of any other name, and every
// other line, is copied byte for byte, line ends and text before the first
// section included. Ends the run with a console message when source cannot
// be read, holds a line longer than HeadersLineLimit, or target cannot be
// written.
void rewriteHeadersFile(const char* source, const char* target, NewPlaceLookup newPlace);
