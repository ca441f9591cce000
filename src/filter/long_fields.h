// The long-field lines of QWKE: where a name or subject is longer than
// its 25 bytes, a board puts the whole of it in a line at the very top of
// the body, "To: ", "From: " or "Subject: " and the full text, and the
// first 25 bytes in the header. Readers take the line for the field.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/options.h"
#include "qwk/message_layout.h"

// The header's fields as read, which the lines must begin with (trailing
// blanks dropped when they are compared).
struct LongFieldHeads {
  std::array<NameField, 3> fields;  // To, From, Subject
};

// True when the body (bytesLeft of it, from where the input stands) may
// begin with one: a cheap look at its first byte.
bool mayBeginWithLongFields(std::int32_t bytesLeft);

LongFieldHeads headsOf(const MessageHeader& asRead);

// From the body's start, where the input stands, copies the long-field
// lines to MESSAGES.NEW unchanged: lines before any other, each kind at
// most once, whose text after "To: ", "From: " or "Subject: " begins with
// the header's field, trailing blanks dropped (a field of blanks begins
// none). Returns the bytes written; the input stands after them, bytesLeft
// (to the message's end) lowered by what was read.
std::int32_t copyLongFieldLines(const LongFieldHeads& heads, std::int32_t& bytesLeft, Charset charset);
