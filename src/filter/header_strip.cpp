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
#include "filter/message_pass.h"
#include "filter/output.h"
#include "filter/pass_state.h"
#include "qwk/control.h"

namespace {

constexpr char FoundLogLine[] = "***   Internet Headers Found   ***\n";
constexpr char NotStrippedLogLine[] = "***   Personal Message - Headers Not Stripped   ***\n";
constexpr char DiscardLogStart[] = "Discard: ";  // then the line and a line end

constexpr int LineLimit = LineBufferSize - 1;  // 256 bytes of a line are kept
constexpr unsigned char HeaderMarker = 0xFF;   // a line beginning with it is a header line
constexpr std::string_view ContinuedFrom = "Continued from ";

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

unsigned char upperAscii(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; }

// Equal over count bytes, ASCII letters compared without regard to case.
bool equalIgnoringCase(const char* a, const char* b, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (upperAscii(static_cast<unsigned char>(a[i])) != upperAscii(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Bytes from the input's position to the end of the message, never negative.
std::int32_t bytesToMessageEnd(std::int32_t inputStart, std::int32_t blockCount) {
  long long end = static_cast<long long>(inputStart) + static_cast<long long>(BlockSize) * blockCount;
  long long left = end - passState.input.tell();
  return static_cast<std::int32_t>(std::clamp<long long>(left, 0, INT32_MAX));
}

// The next byte of the message; the file ending before the message does
// means MESSAGES.DAT is cut short.
int readMessageByte(std::int32_t& bytesLeft) {
  int c = passState.input.readByte();
  if (c < 0) abortInvalidMessageData();
  --bytesLeft;
  return c;
}

void dropRestOfLine(std::int32_t& bytesLeft) {
  while (bytesLeft > 0 && readMessageByte(bytesLeft) != LineEnd) {
  }
}

bool showsInternetHeaders(const char* line, int n) {
  if (line[0] == '@') return true;
  for (const FirstLineRow& row : FirstLineRows) {
    if (n <= row.longerThan || std::memcmp(line, row.prefix.data(), row.prefix.size()) != 0) continue;
    if (!row.addressTest || looksLikeAddress(line + row.prefix.size(), true) != 0) return true;
  }
  return false;
}

bool isHeaderLine(const char* line, int n) {
  if (n == 0) return false;
  if (static_cast<unsigned char>(line[0]) == HeaderMarker) return true;
  if (std::memchr(line, ':', static_cast<std::size_t>(n))) return true;
  if (n >= 4 && std::memcmp(line, " id ", 4) == 0) return true;
  if (looksLikeAddress(line, false) != 0) return true;
  return line[0] == '!' && looksLikeAddress(line + 1, false) != 0;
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

void keepOrDiscard(const char* line, int n) {
  bool marked = static_cast<unsigned char>(line[0]) == HeaderMarker;
  const char* text = marked ? line + 1 : line;
  std::size_t textLength = static_cast<std::size_t>(marked ? n - 1 : n);
  int entries = std::clamp(Options.KeepCount, 0, MaxKeepEntries);
  for (int k = 0; k < entries; ++k) {
    const char* entry = Options.KeepList[k].data();
    std::size_t entryLength = std::strlen(entry);
    if (entryLength <= textLength && equalIgnoringCase(text, entry, entryLength)) {
      std::memcpy(passState.headerSlots[k].data(), line, static_cast<std::size_t>(n) + 1);
      return;
    }
  }
  logDiscarded(line);
}

// The line that ends the header section, without its trailing spaces; an
// empty one is dropped.
void writeFirstTextLine(const char* line, int n) {
  while (n > 0 && line[n - 1] == ' ') --n;
  if (n == 0) return;
  writeOut(line, static_cast<std::size_t>(n));
  putOut(LineEnd);
  passState.bodyByteCount += n + 1;
}

// The "Continued from " line ends the section whole, with an empty line.
void writeContinuedLine(const char* line, int n) {
  writeOut(line, static_cast<std::size_t>(n));
  putOut(LineEnd);
  putOut(LineEnd);
  passState.bodyByteCount += n + 2;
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
std::int32_t copyRestOfBody(std::int32_t bytesLeft) {
  int c = 0;
  while (bytesLeft > 0) {
    c = passState.input.readByte();
    if (c < 0) abortInvalidMessageData();
    if (c != LineEnd) break;
    --bytesLeft;
  }
  if (bytesLeft == 0) {
    putOut(LineEnd);
    return 1;
  }
  std::int32_t remainder = bytesLeft;
  putOut(static_cast<unsigned char>(c));
  --bytesLeft;
  copyUnchanged(bytesLeft);
  return remainder;
}

void emptyHeaderSlots() {
  for (HeaderSlot& slot : passState.headerSlots) slot[0] = '\0';
}

}  // namespace

int readBodyLine(bool skipTail, std::int32_t& bytesLeft) {
  char* line = LineBuffer.data();
  std::size_t limit = std::min<std::size_t>(LineLimit, bytesLeft > 0 ? static_cast<std::size_t>(bytesLeft) : 0);
  host::ReadStop stop = host::ReadStop::Limit;
  std::size_t n = limit > 0 ? passState.input.readUntil(LineEnd, line, limit, stop) : 0;
  if (stop == host::ReadStop::End) abortInvalidMessageData();
  bytesLeft -= static_cast<std::int32_t>(n) + (stop == host::ReadStop::Delimiter ? 1 : 0);
  if (n == LineLimit && stop == host::ReadStop::Limit && skipTail) dropRestOfLine(bytesLeft);
  line[n] = '\0';
  return static_cast<int>(n);
}

bool detectInternetHeaders(std::int32_t inputStart, std::int32_t blockCount) {
  std::int32_t bytesLeft = bytesToMessageEnd(inputStart, blockCount);
  int n = readBodyLine(false, bytesLeft);
  bool found = showsInternetHeaders(LineBuffer.data(), n);
  passState.input.seek(static_cast<std::int64_t>(inputStart) + BlockSize);
  return found;
}

bool noteHeadersFound(const MessageHeader& header) {
  logWrite(FoundLogLine);
  ++passState.headerMessageCount;
  // Exact comparisons: the header as written, case and trailing spaces count.
  bool fromUser = std::memcmp(fieldOf(header, HeaderField::From), UserName.data(), UserName.size()) == 0;
  bool toUser = std::memcmp(fieldOf(header, HeaderField::To), UserName.data(), UserName.size()) == 0;
  bool exempt = (!(Options.Stripmine & StripmineFrom) && fromUser) || (!(Options.Stripmine & StripmineTo) && toUser);
  if (!exempt) return true;
  logWrite(NotStrippedLogLine);
  return false;
}

std::int32_t stripInternetHeaders(std::int32_t inputStart, std::int32_t blockCount) {
  std::int32_t bytesLeft = bytesToMessageEnd(inputStart, blockCount);
  const char* line = LineBuffer.data();
  emptyHeaderSlots();
  for (;;) {
    int n = readBodyLine(true, bytesLeft);
    if (!isHeaderLine(line, n)) {
      flushKeptHeaders();
      writeFirstTextLine(line, n);
      break;
    }
    if (continuesEarlierPart(line, n)) {
      flushKeptHeaders();
      writeContinuedLine(line, n);
      break;
    }
    keepOrDiscard(line, n);
  }
  return copyRestOfBody(bytesLeft);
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

void flushKeptHeaders() {
  int entries = std::clamp(Options.KeepCount, 0, MaxKeepEntries);
  for (int k = 0; k < entries; ++k) {
    HeaderSlot& slot = passState.headerSlots[k];
    std::size_t length = std::strlen(slot.data());
    if (length == 0) continue;
    if (Options.Highlight != 0) {
      putOut(Options.Highlight);
      ++passState.bodyByteCount;
    }
    writeOut(slot.data(), length);
    putOut(LineEnd);
    passState.bodyByteCount += static_cast<std::int32_t>(length) + 1;
    slot[0] = '\0';
  }
  if (passState.bodyByteCount > 0) {
    putOut(LineEnd);
    ++passState.bodyByteCount;
  }
}
