// The lines of a message body, read and written back: 0xE3, LF or CR LF
// ends them (LF or CR LF alone in UTF-8).
#include "filter/body_line.h"

#include <algorithm>
#include <cstring>

#include "config/options.h"
#include "filter/output.h"
#include "filter/pass_state.h"
#include "qwk/message_layout.h"

namespace {

constexpr std::size_t LineLimit = LineBufferSize - 1;  // 256 bytes of a line are kept
constexpr unsigned char Lf = '\n';
constexpr unsigned char Cr = '\r';

// The first 0xE3 or LF among count bytes (LF alone in UTF-8), or nullptr.
const unsigned char* findLineEnd(const unsigned char* bytes, std::size_t count, Charset charset) {
  if (charset == Charset::Utf8) return static_cast<const unsigned char*>(std::memchr(bytes, Lf, count));
  auto* e3 = static_cast<const unsigned char*>(std::memchr(bytes, LineEnd, count));
  auto* lf = static_cast<const unsigned char*>(std::memchr(bytes, Lf, e3 ? static_cast<std::size_t>(e3 - bytes) : count));
  return lf ? lf : e3;
}

// A byte that ends a line in the message's character set.
bool endsLine(int byte, Charset charset) { return byte == Lf || (byte == LineEnd && charset == Charset::Cp437); }

// What a byte found as a line end (or -1, none) ends the line with.
LineEnding endingOf(int byte) {
  return byte == LineEnd ? LineEnding::E3 : byte == Lf ? LineEnding::Lf : LineEnding::None;
}

// Writes a line's text, with its trailing spaces held back when trimmed:
// they are written only when more of the line follows.
struct LineWriter {
  bool trim;
  std::int32_t written = 0;
  std::int32_t spaces = 0;

  void add(unsigned char c) {
    if (trim && c == ' ') {
      ++spaces;
      return;
    }
    writeHeldSpaces();
    putOut(c);
    ++written;
  }
  void add(const char* text, std::size_t count) {
    std::size_t kept = count;
    while (trim && kept > 0 && text[kept - 1] == ' ') --kept;
    if (kept > 0) {
      writeHeldSpaces();
      writeOut(text, kept);
      written += static_cast<std::int32_t>(kept);
    }
    spaces += static_cast<std::int32_t>(count - kept);
  }
  void writeHeldSpaces() {
    for (; spaces > 0; --spaces, ++written) putOut(' ');
  }
};

// Copies the rest of a cut line from MESSAGES.DAT through the writer, up to
// its line end (read, not written); returns that line end.
LineEnding copyLineTail(std::int32_t& bytesLeft, LineWriter& writer, Charset charset) {
  bool cr = false;  // read last: it belongs to the line end when an LF follows
  while (bytesLeft > 0) {
    const int c = readMessageByte(bytesLeft);
    if (c == Lf) return cr ? LineEnding::CrLf : LineEnding::Lf;
    if (cr) writer.add(Cr);
    if (endsLine(c, charset)) return LineEnding::E3;
    cr = c == Cr;
    if (!cr) writer.add(static_cast<unsigned char>(c));
  }
  if (cr) writer.add(Cr);
  return LineEnding::None;
}

}  // namespace

std::string_view lineEndBytes(LineEnding ending) {
  switch (ending) {
    case LineEnding::E3: return "\xE3";
    case LineEnding::Lf: return "\n";
    case LineEnding::CrLf: return "\r\n";
    case LineEnding::None: break;
  }
  return "";
}

int readMessageByte(std::int32_t& bytesLeft) {
  int c = passState.input.readByte();
  if (c < 0) abortInvalidMessageData();
  --bytesLeft;
  return c;
}

BodyLine readBodyLine(bool skipTail, std::int32_t& bytesLeft, Charset charset) {
  char* line = LineBuffer.data();
  const std::size_t limit = std::min<std::size_t>(LineLimit, bytesLeft > 0 ? static_cast<std::size_t>(bytesLeft) : 0);
  std::size_t stored = 0;
  int endByte = -1;
  // The buffer is searched, not read byte by byte.
  while (stored < limit && endByte < 0) {
    std::size_t available;
    const unsigned char* bytes = passState.input.buffered(available);
    if (!bytes) abortInvalidMessageData();
    const std::size_t window = std::min(available, limit - stored);
    const unsigned char* end = findLineEnd(bytes, window, charset);
    const std::size_t run = end ? static_cast<std::size_t>(end - bytes) : window;
    std::memcpy(line + stored, bytes, run);
    stored += run;
    if (end) endByte = *end;
    const std::size_t consumed = run + (end ? 1 : 0);
    passState.input.skip(consumed);
    bytesLeft -= static_cast<std::int32_t>(consumed);
  }
  BodyLine result;
  if (endByte < 0 && stored == LineLimit && bytesLeft > 0) {
    const int next = passState.input.peekByte();
    if (endsLine(next, charset)) {
      readMessageByte(bytesLeft);
      endByte = next;
    } else {
      result.cut = true;
    }
  }
  result.ending = endingOf(endByte);
  if (result.ending == LineEnding::Lf && stored > 0 && static_cast<unsigned char>(line[stored - 1]) == Cr) {
    --stored;
    result.ending = LineEnding::CrLf;
  }
  if (result.cut && skipTail) result.ending = dropLineTail(bytesLeft, charset);
  line[stored] = '\0';
  result.length = static_cast<int>(stored);
  return result;
}

LineEnding dropLineTail(std::int32_t& bytesLeft, Charset charset) {
  bool cr = false;
  while (bytesLeft > 0) {
    const int c = readMessageByte(bytesLeft);
    if (c == Lf) return cr ? LineEnding::CrLf : LineEnding::Lf;
    if (endsLine(c, charset)) return LineEnding::E3;
    cr = c == Cr;
  }
  return LineEnding::None;
}

// Byte by byte, and no further than the file holds: it only looks.
LineEnding lineEndAhead(std::int32_t bytesLeft, Charset charset) {
  const std::int64_t at = passState.input.tell();
  LineEnding ending = LineEnding::None;
  for (bool cr = false; bytesLeft > 0 && ending == LineEnding::None; --bytesLeft) {
    const int c = passState.input.readByte();
    if (c < 0) break;
    if (c == Lf)
      ending = cr ? LineEnding::CrLf : LineEnding::Lf;
    else if (endsLine(c, charset))
      ending = LineEnding::E3;
    cr = c == Cr;
  }
  passState.input.seek(at);
  return ending;
}

// Byte by byte: a run of one or two bytes costs writeOut more than putOut.
std::int32_t writeLineEnd(LineEnding ending) {
  const std::string_view bytes = lineEndBytes(ending);
  for (char c : bytes) putOut(static_cast<unsigned char>(c));
  return static_cast<std::int32_t>(bytes.size());
}

std::int32_t writeWholeLine(const BodyLine& line, std::int32_t& bytesLeft, LineEnding own, bool trim,
                            Charset charset) {
  LineWriter writer{trim};
  writer.add(LineBuffer.data(), static_cast<std::size_t>(line.length));
  const LineEnding ending = line.cut ? copyLineTail(bytesLeft, writer, charset) : line.ending;
  if (trim && writer.written == 0) return 0;
  return writer.written + writeLineEnd(ending == LineEnding::None ? own : ending);
}

