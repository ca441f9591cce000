// Internet header stripping: recognises gateway mail by its first body line
// and drops its header lines, keeping those KeepList names.
#include "filter/header_strip.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "config/options.h"
#include "config/runlog.h"
#include "filter/name_match.h"
#include "filter/output.h"
#include "filter/pass_state.h"
#include "host/codepage.h"
#include "host/names.h"

namespace {

constexpr char FoundLogLine[] = "***   Internet Headers Found   ***\n";
constexpr char NotStrippedLogLine[] = "***   Personal Message - Headers Not Stripped   ***\n";
constexpr char DiscardLogStart[] = "Discard: ";  // then the line and a line end

constexpr int LineLimit = LineBufferSize - 1;  // 256 bytes of a line are kept
constexpr unsigned char HeaderMarker = 0xFF;   // a line beginning with it is a header line
constexpr std::string_view ContinuedFrom = "Continued from ";
// Lines after the kludge lines that may still be a header block; a longer
// block is read as headers line by line, without waiting for its end.
constexpr int MaxHeldLines = 64;

// A first line that begins with the prefix and is longer than longerThan
// shows Internet headers, if the text after the prefix passes the address
// test where one is asked for.
struct FirstLineRow {
  std::string_view prefix;
  int longerThan;
  bool addressTest;
};
constexpr std::array<FirstLineRow, 9> FirstLineRows{{
    {"From: ", 10, true},
    {"Sender: ", 10, true},
    {"Newsgroups: ", 16, true},
    {"Path: ", 10, true},
    {"Message-ID: ", 16, false},
    {"Received: ", 20, false},
    {"Xref: ", 10, false},
    {"From", 10, true},
    {"To: ", 10, true},
}};

bool isWordChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '$' || c == '-';
}

// Equal over count bytes, ASCII letters compared without regard to case.
bool equalIgnoringCase(const char* a, const char* b, std::size_t count) {
  return host::equalIgnoringCase(std::string_view(a, count), std::string_view(b, count));
}

// Bytes from the input's position to the end of the message, never negative.
std::int32_t bytesToMessageEnd(std::int32_t inputStart, std::int32_t blockCount) {
  long long end = static_cast<long long>(inputStart) + static_cast<long long>(BlockSize) * blockCount;
  long long left = end - passState.input.tell();
  return static_cast<std::int32_t>(std::clamp<long long>(left, 0, INT32_MAX));
}

// A row of the first-line table applies (the '@' of kludge lines aside).
bool beginsGatewayHeaders(const char* line, int n) {
  for (const FirstLineRow& row : FirstLineRows) {
    if (n <= row.longerThan || std::memcmp(line, row.prefix.data(), row.prefix.size()) != 0) continue;
    if (!row.addressTest || looksLikeAddress(line + row.prefix.size(), true) != 0) return true;
  }
  return false;
}

bool showsInternetHeaders(const char* line, int n) { return line[0] == '@' || beginsGatewayHeaders(line, n); }

// The tests of a line see it up to its first zero byte.
bool isHeaderLine(const char* line, int n) {
  n = static_cast<int>(strnlen(line, static_cast<std::size_t>(n)));
  if (n == 0) return false;
  if (static_cast<unsigned char>(line[0]) == HeaderMarker) return true;
  if (std::memchr(line, ':', static_cast<std::size_t>(n))) return true;
  if (n >= 4 && std::memcmp(line, " id ", 4) == 0) return true;
  if (looksLikeAddress(line, false) != 0) return true;
  return line[0] == '!' && looksLikeAddress(line + 1, false) != 0;
}

// "@", a name of capital letters, digits and '-' that begins with a letter,
// and ':' right after it: "@MSGID:", "@REPLY:", "@TZ:". Text such as "@bob:"
// or "@ noon:" is none.
bool isKludgeLine(const char* line, int n) {
  if (n < 3 || line[0] != '@' || line[1] < 'A' || line[1] > 'Z') return false;
  for (int i = 2; i < n; ++i) {
    const char c = line[i];
    if (c == ':') return true;
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return false;
}

// Empty, or only spaces: the header section's end, with nothing to lose.
bool isBlankLine(const char* line, int n) {
  return std::all_of(line, line + n, [](char c) { return c == ' '; });
}

// A line of a header block: a field (a name of printable ASCII characters
// but ':', then ':'), the continuation of one (a space or tab, then more
// than blanks), or a line marked with 0xFF. It is seen up to its first
// zero byte.
bool isBlockLine(const char* line, int n) {
  n = static_cast<int>(strnlen(line, static_cast<std::size_t>(n)));
  if (n == 0) return false;
  const auto first = static_cast<unsigned char>(line[0]);
  if (first == HeaderMarker) return true;
  if (first == ' ' || first == '\t')
    return std::any_of(line + 1, line + n, [](char c) { return c != ' ' && c != '\t'; });
  for (int i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c == ':') return i > 0;
    if (c <= ' ' || c > '~') return false;
  }
  return false;
}

// Only the first capital C among the first n - 15 bytes can begin the phrase.
bool continuesEarlierPart(const char* line, int n) {
  if (n <= static_cast<int>(ContinuedFrom.size())) return false;
  auto* c = static_cast<const char*>(std::memchr(line, 'C', static_cast<std::size_t>(n) - ContinuedFrom.size()));
  return c && equalIgnoringCase(c, ContinuedFrom.data(), ContinuedFrom.size());
}

// "Discard: " and the line up to its first zero byte, in one write.
void logDiscarded(const char* line) {
  std::array<char, sizeof DiscardLogStart + LineLimit + 1> text;
  std::size_t length = sizeof DiscardLogStart - 1;
  std::memcpy(text.data(), DiscardLogStart, length);
  std::size_t lineLength = strnlen(line, LineLimit);
  std::memcpy(text.data() + length, line, lineLength);
  length += lineLength;
  text[length++] = '\n';
  logWrite(std::string_view(text.data(), length));
}

// A line cut at 256 bytes in a UTF-8 message keeps whole characters.
void keepOrDiscard(const char* line, int n, bool cut, Charset charset) {
  bool marked = static_cast<unsigned char>(line[0]) == HeaderMarker;
  const char* text = marked ? line + 1 : line;
  std::size_t textLength = static_cast<std::size_t>(marked ? n - 1 : n);
  int entries = std::clamp(Options.KeepCount, 0, MaxKeepEntries);
  for (int k = 0; k < entries; ++k) {
    const char* entry = Options.KeepList[k].data();
    std::size_t entryLength = std::strlen(entry);
    if (entryLength <= textLength && equalIgnoringCase(text, entry, entryLength)) {
      HeaderSlot& slot = passState.headerSlots[k];
      std::memcpy(slot.data(), line, static_cast<std::size_t>(n) + 1);
      if (cut && charset == Charset::Utf8)
        slot[host::withoutCutSequence(std::string_view(slot.data(), static_cast<std::size_t>(n)))] = '\0';
      return;
    }
  }
  logDiscarded(line);
}

// The line that ends the header section, whole, without its trailing spaces;
// an empty one is dropped.
void writeFirstTextLine(const BodyLine& line, std::int32_t& bytesLeft, LineEnding own, Charset charset) {
  passState.bodyByteCount += writeWholeLine(line, bytesLeft, own, true, charset);
}

// The "Continued from " line ends the section whole, with an empty line.
void writeContinuedLine(const BodyLine& line, std::int32_t& bytesLeft, LineEnding own, Charset charset) {
  std::int32_t written = writeWholeLine(line, bytesLeft, own, false, charset);
  passState.bodyByteCount += written + writeLineEnd(own);
}

// The bytes up to the message's end, straight from the input's buffer;
// writeOut folds them into the hash just as putOut would one by one.
void copyUnchanged(std::int32_t bytesLeft) {
  while (bytesLeft > 0) {
    std::size_t available;
    const unsigned char* bytes = passState.input.buffered(available);
    if (!bytes) abortInvalidMessageData();
    std::size_t run = std::min(available, static_cast<std::size_t>(bytesLeft));
    writeOut(bytes, run);
    passState.input.skip(run);
    bytesLeft -= static_cast<std::int32_t>(run);
  }
}

// After the header section: the empty lines are skipped, the rest of the
// message is copied unchanged. Returns the bytes written.
std::int32_t copyRestOfBody(std::int32_t bytesLeft, LineEnding own, Charset charset) {
  while (bytesLeft > 0) {
    const int c = passState.input.readByte();
    if (c < 0) abortInvalidMessageData();
    --bytesLeft;
    if ((c == LineEnd && charset == Charset::Cp437) || c == '\n') continue;
    if (c == '\r' && bytesLeft > 0 && passState.input.peekByte() == '\n') {
      readMessageByte(bytesLeft);
      continue;
    }
    putOut(static_cast<unsigned char>(c));
    copyUnchanged(bytesLeft);
    return bytesLeft + 1;
  }
  return writeLineEnd(own);
}

void emptyHeaderSlots() {
  for (HeaderSlot& slot : passState.headerSlots) slot[0] = '\0';
}

// The line end of the header section's first line, for the lines the
// stripping writes itself; the plain one when the line has none.
LineEnding firstLineEnding(const BodyLine& first, std::int32_t bytesLeft, Charset charset) {
  LineEnding ending = first.ending;
  if (first.cut) {
    const std::int64_t at = passState.input.tell();
    ending = dropLineTail(bytesLeft, charset);
    passState.input.seek(at);
  }
  return ending == LineEnding::None ? plainLineEnd(charset) : ending;
}

// What the lines after the kludge lines are, read ahead from the first of
// them (at `start`, bytesLeft before the message's end), the input put back
// there: the count of lines of a header block closed by an empty line, 0
// for a block too long to wait for (headers as the header-line test reads
// them), or -1 for the message's text.
int readHeaderBlockAhead(std::int64_t start, std::int32_t bytesLeft, Charset charset) {
  passState.input.seek(start);
  int verdict = -1;
  for (int held = 0;; ++held) {
    const BodyLine line = readBodyLine(true, bytesLeft, charset);
    if (line.length == 0 && line.ending != LineEnding::None) {
      verdict = held;
      break;
    }
    if (line.ending == LineEnding::None || !isBlockLine(LineBuffer.data(), line.length)) break;
    if (held == MaxHeldLines) {
      verdict = 0;
      break;
    }
  }
  passState.input.seek(start);
  return verdict;
}

// The kludge lines were all the header section: the lines after them are
// text, written unchanged to the message's end. Returns the remainder count.
std::int32_t writeTextAfterKludges(std::int32_t bytesLeft, LineEnding own, Charset charset) {
  flushKeptHeaders(own, charset);
  copyUnchanged(bytesLeft);
  return bytesLeft;
}

// The header section, line by line; returns the remainder count.
std::int32_t stripBody(std::int32_t bytesLeft, Charset charset) {
  const char* text = LineBuffer.data();
  LineEnding own = plainLineEnd(charset);
  bool kludges = false;  // the body began with kludge lines, and no other line came yet
  int forced = 0;        // lines of a closed header block, header lines whatever they hold
  for (bool first = true;; first = false) {
    const std::int64_t lineStart = passState.input.tell();
    const std::int32_t leftAtStart = bytesLeft;
    BodyLine line = readBodyLine(false, bytesLeft, charset);
    if (first) {
      own = firstLineEnding(line, bytesLeft, charset);
      kludges = isKludgeLine(text, line.length);
    } else if (kludges && !isKludgeLine(text, line.length)) {
      kludges = false;
      // A blank line ends the section with nothing lost; gateway mail goes
      // on as it always did; anything else may be the message's text.
      if (!isBlankLine(text, line.length) && !beginsGatewayHeaders(text, line.length)) {
        const int block = readHeaderBlockAhead(lineStart, leftAtStart, charset);
        bytesLeft = leftAtStart;
        if (block < 0) return writeTextAfterKludges(bytesLeft, own, charset);
        forced = block;
        line = readBodyLine(false, bytesLeft, charset);
      }
    }
    const bool header = forced > 0 || isHeaderLine(text, line.length);
    if (forced > 0) --forced;
    if (!header) {
      flushKeptHeaders(own, charset);
      writeFirstTextLine(line, bytesLeft, own, charset);
      break;
    }
    if (continuesEarlierPart(text, line.length)) {
      flushKeptHeaders(own, charset);
      writeContinuedLine(line, bytesLeft, own, charset);
      break;
    }
    if (line.cut) dropLineTail(bytesLeft, charset);  // a slot and the log take 256 bytes
    keepOrDiscard(text, line.length, line.cut, charset);
  }
  return copyRestOfBody(bytesLeft, own, charset);
}

}  // namespace

bool detectInternetHeaders(std::int32_t inputStart, std::int32_t blockCount, Charset charset) {
  const std::int64_t start = passState.input.tell();
  std::int32_t bytesLeft = bytesToMessageEnd(inputStart, blockCount);
  const BodyLine line = readBodyLine(false, bytesLeft, charset);
  bool found = showsInternetHeaders(LineBuffer.data(), line.length);
  passState.input.seek(start);
  return found;
}

bool noteHeadersFound(const MessageNames& names) {
  logWrite(FoundLogLine);
  ++passState.headerMessageCount;
  // The names as written, after readdressing.
  bool fromUser = namesSender(passState.names.user, names);
  bool toUser = namesAddressee(passState.names.user, names);
  bool exempt = (!(Options.Stripmine & StripmineFrom) && fromUser) || (!(Options.Stripmine & StripmineTo) && toUser);
  if (!exempt) return true;
  logWrite(NotStrippedLogLine);
  return false;
}

std::int32_t stripInternetHeaders(std::int32_t inputStart, std::int32_t blockCount, Charset charset) {
  emptyHeaderSlots();
  return stripBody(bytesToMessageEnd(inputStart, blockCount), charset);
}

std::string highlightBytes(Charset charset) {
  if (Options.Highlight == 0) return {};
  const std::string byte(1, static_cast<char>(Options.Highlight));
  return charset == Charset::Utf8 ? host::cp437ToUtf8(byte) : byte;
}

unsigned looksLikeAddress(const char* text, bool skipSpaces) {
  auto* p = reinterpret_cast<const unsigned char*>(text);
  if (skipSpaces) {
    while (*p == ' ') ++p;
  } else if (p[0] == ' ' && p[1] == '<') {
    ++p;
  }
  bool angle = *p == '<';
  if (angle || *p == '.' || *p == '@' || *p == '!' || *p == ',') ++p;

  unsigned flags = 0;
  while (*p != '\0') {
    const unsigned char* word = p;
    while (isWordChar(*p)) ++p;
    if (p == word) return 0;
    unsigned char d = *p;
    if (d == '@' || d == '!' || d == '.' || d == ',') {
      flags |= d == '@' ? 2u : d == '!' ? 4u : d == '.' ? 1u : 0u;
      ++p;
    } else if (!angle && p[0] == '>' && p[1] == ' ' && p[2] == '<') {
      angle = true;
      p += 3;
    } else {
      return angle && d != '>' ? flags & 2u : flags;
    }
  }
  return flags;
}

void flushKeptHeaders(LineEnding ending, Charset charset) {
  int entries = std::clamp(Options.KeepCount, 0, MaxKeepEntries);
  const std::string highlight = highlightBytes(charset);
  for (int k = 0; k < entries; ++k) {
    HeaderSlot& slot = passState.headerSlots[k];
    std::size_t length = std::strlen(slot.data());
    if (length == 0) continue;
    writeOut(highlight.data(), highlight.size());
    passState.bodyByteCount += static_cast<std::int32_t>(highlight.size());
    writeOut(slot.data(), length);
    passState.bodyByteCount += static_cast<std::int32_t>(length) + writeLineEnd(ending);
    slot[0] = '\0';
  }
  if (passState.bodyByteCount > 0) passState.bodyByteCount += writeLineEnd(ending);
}
