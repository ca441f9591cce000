// The lines of a message body as header stripping reads them from
// MESSAGES.DAT and writes them back: in a code page 437 message a line ends
// at 0xE3 or at LF, whichever comes first, in a UTF-8 message at LF only; a
// CR right before the LF belongs to the line end. 256 bytes of a line are
// kept in LineBuffer. Every read stays inside the current message.
#pragma once
#include <cstdint>
#include <string_view>

#include "qwk/message_layout.h"

// What ended a body line.
enum class LineEnding : unsigned char {
  None,  // the message's end; or, for a line cut and not read on, not known yet
  E3,
  Lf,
  CrLf,
};

struct BodyLine {
  int length = 0;  // bytes stored in LineBuffer (0 to 256), a zero byte after them
  LineEnding ending = LineEnding::None;
  // Longer than 256 bytes. With skipTail its rest has been read and dropped
  // (ending is what ended it); without, the input stands in it.
  bool cut = false;
};

// Reads the next line of the message into LineBuffer, at most bytesLeft
// bytes (lowered by what is read): up to its line end (consumed, not
// stored), 256 bytes or the message's end. A line end right after 256 bytes
// still ends the line. Ends the run when the file ends before the message.
BodyLine readBodyLine(bool skipTail, std::int32_t& bytesLeft, Charset charset);

// Reads and drops the rest of a cut line; returns what ended it.
LineEnding dropLineTail(std::int32_t& bytesLeft, Charset charset);

// What ends the line the input stands at, the input put back there; None
// when the message, or the file, ends first.
LineEnding lineEndAhead(std::int32_t bytesLeft, Charset charset);

// The line end of the lines the run writes itself into a message that
// has none of its own to follow: 0xE3, or LF in a UTF-8 message, which
// never holds 0xE3 as a line end.
constexpr LineEnding plainLineEnd(Charset charset) {
  return charset == Charset::Utf8 ? LineEnding::Lf : LineEnding::E3;
}

// The next byte of the message; the file ending before the message does
// ends the run (MESSAGES.DAT is cut short).
int readMessageByte(std::int32_t& bytesLeft);

// Writes the line end with putOut; returns its length.
std::int32_t writeLineEnd(LineEnding ending);

// Writes a line whole (for one cut at 256 bytes its rest is read on from
// MESSAGES.DAT), then its own line end, or `own` (the message's) when it has
// none. With trim its trailing spaces are left out, and a line of nothing
// else is not written at all. Returns the bytes written.
std::int32_t writeWholeLine(const BodyLine& line, std::int32_t& bytesLeft, LineEnding own, bool trim,
                            Charset charset);

// The bytes of the line end ("" for None).
std::string_view lineEndBytes(LineEnding ending);
