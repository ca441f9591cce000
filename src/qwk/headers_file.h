// HEADERS.DAT and VOTING.DAT, which today's boards add to a packet: .ini
// sections, each named by the byte position of a message's header in
// MESSAGES.DAT in hexadecimal ("[7f80]"). HEADERS.DAT holds under it what
// QWK's header has no room for (full names and subject, Message-ID,
// In-Reply-To, time zone, character set) as "Key: value" lines; VOTING.DAT
// follows it with the section that makes the message a poll, a vote or the
// close of a poll ("[poll:<id>]", "[vote:<id>]", "[close:<id>]").
//
// Lines end with CR LF, LF or a lone CR, all alike; each is written back
// with its own (headers_lines.h).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "qwk/headers_lines.h"
#include "qwk/message_layout.h"

// What became of the message whose header stood at a place of the old
// MESSAGES.DAT: its place in the new one, or one of these.
constexpr std::int64_t MessageDeleted = -1;  // a twit or a duplicate
constexpr std::int64_t NoMessageThere = -2;  // no message header stood there

struct MessageFate {
  std::int64_t place = NoMessageThere;
  // The run gave the message a new addressee: as its To field now holds it
  // (space filled).
  bool readdressed = false;
  std::array<char, NameLength> addressee{};
  // The message is UTF-8 (its section says so): the new addressee goes to
  // its To line in UTF-8 (host::asUtf8).
  bool utf8 = false;
};
using MessageFateLookup = MessageFate (*)(std::int64_t oldPlace);

// Writes target from source, line by line: a section whose name is the
// hexadecimal place of a message header gets the message's new place as
// its name (lower-case hexadecimal) or, when the message was deleted, is
// left out with all its lines up to the next section. In the section of a
// readdressed message the first line whose key is "To" (any case, followed
// by ":" or "=") gets the new addressee, trailing spaces dropped (in UTF-8
// for a UTF-8 message), after what it held up to its value. A section of any other name, and every
// other line, is copied byte for byte, line ends and text before the first
// section included. Ends the run with a console message naming HEADERS.DAT
// when source cannot be read, holds a line longer than HeadersLineLimit,
// or target cannot be written.
void rewriteHeadersFile(const char* source, const char* target, MessageFateLookup fateOf);

// The same for VOTING.DAT, where the section that a message's place names
// is followed by the sections that belong to it: a deleted message's
// sections are left out up to the next section named by a place. No line
// is readdressed. The console messages name VOTING.DAT.
void rewriteVotingFile(const char* source, const char* target, MessageFateLookup fateOf);
