// The pass over every message of MESSAGES.DAT into MESSAGES.NEW: twits out,
// readdressing, personal messages, header stripping, fill and recount,
// duplicates out again, index records.
#include "filter/message_pass.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

#include "config/options.h"
#include "config/runlog.h"
#include "filter/duplicates.h"
#include "filter/hash.h"
#include "filter/header_strip.h"
#include "filter/output.h"
#include "host/console.h"
#include "host/files.h"
#include "host/stream.h"
#include "qwk/control.h"
#include "qwk/index.h"
#include "qwk/message_layout.h"

std::int32_t MessageCount = 0;
std::int32_t BodyByteCount = 0;

namespace {

constexpr std::string_view SpinnerChars = "-\\|/";
constexpr char SpinnerBack = '\b';  // after the spinner's character
// "\nFrom: %-.*s  To: %-.*s  %9ld bytes\n" and
// "Conference Number: %-7d       Message Number: %-.*s\n", in pieces.
constexpr std::string_view FromLog = "\nFrom: ";
constexpr std::string_view ToLog = "  To: ";
constexpr std::string_view BytesLog = " bytes\n";
constexpr std::string_view ConferenceLog = "Conference Number: ";
constexpr std::string_view NumberLog = "       Message Number: ";
constexpr char TwitLog[] = "*****   Twit!   Message Deleted   *****\n";
constexpr std::string_view ReaddressedLog = "*****   Readdressed to ";  // %-.*s\n
constexpr char PersonalLog[] = "*****   Personal Message   *****\n";
constexpr char BlockAddedLog[] = "***   PROGRAM ERROR: Block Added   ***\n";
constexpr char MarkerFormat[] = "*****  MSGSIEVE ALIAS  *****  Originally addressed to %-.*s";
constexpr char InvalidData[] = " \r\n\nInvalid data in MESSAGES.DAT - aborted\r\n";
constexpr char InputTooLarge[] = "\r\nMESSAGES.DAT is 2 GB or larger - aborted\r\n";
constexpr char OutputTooLarge[] = " \r\n\nMESSAGES.NEW would reach 2 GB - aborted\r\n";

constexpr char AllName[] = "ALL                      ";
static_assert(sizeof AllName == NameLength + 1);

constexpr std::int64_t MaxPosition = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t MaxBlockCount = 999999;  // what the six-character field holds
constexpr std::size_t CopyChunk = MessageStreamBuffer;

constexpr std::array<unsigned char, BlockSize> Spaces = [] {
  std::array<unsigned char, BlockSize> spaces{};
  spaces.fill(' ');
  return spaces;
}();
constexpr std::array<unsigned char, BlockSize> ZeroBlock{};

// Pass-wide state.
std::int32_t FurthestOutput = 0;
std::size_t SpinnerIndex = 0;
// 0: Readdress N. 1: Readdress Y. 2: this message goes to the user.
int ReaddressState = 0;
std::int32_t InputSize = 0;
std::array<unsigned char, CopyChunk> CopyBuffer;

struct Message {
  MessageHeader header;
  std::int32_t inputStart;
  std::int32_t outputStart;
  std::int32_t blockCount;  // as read
  bool personal;
};

const char* textOf(const MessageHeader& header, HeaderFieldSpan field) {
  return reinterpret_cast<const char*>(fieldOf(header, field));
}


bool readHeader(Message& m) {
  m.inputStart = static_cast<std::int32_t>(std::ftell(MessagesIn));
  m.outputStart = static_cast<std::int32_t>(std::ftell(MessagesOut));
  if (std::fread(m.header.data(), BlockSize, 1, MessagesIn) != 1) return false;
  m.blockCount = readBlockCount(m.header);
  m.personal = false;
  return true;
}

// A count that runs past the end of the file cannot be followed.
void checkWithinFile(const Message& m) {
  std::int64_t end = m.inputStart + static_cast<std::int64_t>(m.blockCount) * BlockSize;
  if (end > InputSize) abortInvalidMessageData();
}

void turnSpinner() {
  const std::array<char, 2> turn{SpinnerChars[SpinnerIndex], SpinnerBack};
  host::consoleWriteProgress(std::string_view(turn.data(), turn.size()));
  SpinnerIndex = (SpinnerIndex + 1) % SpinnerChars.size();
}

// A log line put together as printf would from its format: the lines every
// message logs are built here, because printf's reading of their formats
// cost more than all the rest of the log.
struct LogLine {
  std::array<char, 192> text;
  std::size_t length = 0;

  LogLine& add(std::string_view piece) {
    std::size_t count = std::min(piece.size(), text.size() - length);
    std::memcpy(text.data() + length, piece.data(), count);
    length += count;
    return *this;
  }
  // As "%-.*s" with the field's width: its text up to the first zero byte.
  LogLine& addField(const char* field, int width) {
    return add(std::string_view(field, strnlen(field, static_cast<std::size_t>(width))));
  }
  // As "%<width>ld": right-aligned, or left-aligned for a negative width.
  LogLine& addNumber(long value, int width) {
    std::array<char, 24> digits;
    auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    auto count = static_cast<std::size_t>(end - digits.data());
    std::size_t pad = static_cast<std::size_t>(width < 0 ? -width : width);
    pad = pad > count ? pad - count : 0;
    constexpr std::string_view Blanks = "                        ";
    pad = std::min(pad, Blanks.size());
    if (width > 0) add(Blanks.substr(0, pad));
    add(std::string_view(digits.data(), count));
    if (width < 0) add(Blanks.substr(0, pad));
    return *this;
  }
  void write() const { logWrite(std::string_view(text.data(), length)); }
};

void logMessageLines(const Message& m) {
  if (!runLogOpen()) return;
  const MessageHeader& h = m.header;
  LogLine()
      .add(FromLog)
      .addField(textOf(h, HeaderField::From), NameLength)
      .add(ToLog)
      .addField(textOf(h, HeaderField::To), NameLength)
      .add("  ")
      .addNumber(static_cast<long>(m.blockCount) * BlockSize, 9)
      .add(BytesLog)
      .write();
  LogLine()
      .add(ConferenceLog)
      .addNumber(static_cast<long>(conferenceNumber(h)), -7)
      .add(NumberLog)
      .addField(textOf(h, HeaderField::Number), HeaderField::Number.width)
      .add("\n")
      .write();
}

// The index of the first list entry that names the sender or the addressee, or -1.
int findName(const MessageHeader& h, const std::array<NameField, MaxListEntries>& list, int count) {
  for (int i = 0; i < count; ++i)
    if (namesEqual(fieldOf(h, HeaderField::From), list[i].data()) ||
        namesEqual(fieldOf(h, HeaderField::To), list[i].data()))
      return i;
  return -1;
}

void readdressToConference(MessageHeader& h) {
  unsigned char* to = fieldOf(h, HeaderField::To);
  if (!namesEqual(to, AllName)) return;
  const char* name = findConferenceName(conferenceNumber(h));
  if (!name) return;
  std::memset(to, ' ', NameLength);
  std::memcpy(to, name, ConferenceNameLength);
  if (runLogOpen()) LogLine().add(ReaddressedLog).addField(textOf(h, HeaderField::To), NameLength).add("\n").write();
}

bool testPersonal(const MessageHeader& h) {
  if (ReaddressState != 0) ReaddressState = 1;
  unsigned char status = *fieldOf(h, HeaderField::Status);
  bool personal = status == '*' || status == '+' || namesEqual(fieldOf(h, HeaderField::From), UserName.data()) ||
                  namesEqual(fieldOf(h, HeaderField::To), UserName.data());
  // Only a message not yet personal can be an alias's, and so be readdressed.
  if (!personal && findName(h, Options.AliasList, Options.AliasCount) >= 0) {
    personal = true;
    if (ReaddressState != 0) ReaddressState = 2;
  }
  if (personal) logWrite(PersonalLog);
  return personal;
}

// Builds the marker line in LineBuffer and hands the message to the user;
// returns the marker line's length.
std::size_t readdressToUser(MessageHeader& h) {
  unsigned char* to = fieldOf(h, HeaderField::To);
  int length =
      std::snprintf(LineBuffer.data(), LineBuffer.size(), MarkerFormat, NameLength, reinterpret_cast<const char*>(to));
  LineBuffer[length++] = static_cast<char>(LineEnd);
  LineBuffer[length++] = static_cast<char>(LineEnd);
  LineBuffer[length] = '\0';
  std::memcpy(to, UserName.data(), NameLength);
  return static_cast<std::size_t>(length);
}

void writeHeader(const MessageHeader& h) {
  writeOut(h.data(), h.size());
  ++MessageCount;
  BodyByteCount = 0;
  MessageHash = 0;
  hashBytes(fieldOf(h, HeaderField::From), HeaderField::From.width);
  hashBytes(fieldOf(h, HeaderField::Subject), HeaderField::Subject.width);
}

// The header gate: true when the body is to be stripped.
bool gateStrips(const Message& m) {
  if (m.blockCount <= 1) return false;
  int first = host::readByte(MessagesIn);
  if (first == EOF) return false;
  host::pushBackByte(first, MessagesIn);
  bool found;
  if (first == 0xFF)
    found = true;
  else if (Options.Highlight == 0 || first == Options.Highlight)
    found = false;
  else
    found = detectInternetHeaders(m.inputStart, m.blockCount);
  return found && noteHeadersFound(m.header);
}

void copyBody(const Message& m) {
  std::size_t left = static_cast<std::size_t>(m.blockCount - 1) * BlockSize;
  while (left > 0) {
    std::size_t chunk = left < CopyChunk ? left : CopyChunk;
    if (std::fread(CopyBuffer.data(), chunk, 1, MessagesIn) != 1) abortInvalidMessageData();
    writeOut(CopyBuffer.data(), chunk);
    BodyByteCount += static_cast<std::int32_t>(chunk);
    left -= chunk;
  }
}

// Fills the last block and gives an empty body its one block; returns the
// new block count.
std::int32_t finishBody(const Message& m, std::int64_t bodyLength) {
  if (std::int64_t partial = bodyLength % BlockSize; partial != 0) {
    writeOut(Spaces.data(), static_cast<std::size_t>(BlockSize - partial));
    bodyLength += BlockSize - partial;
  }
  std::int64_t newCount = bodyLength / BlockSize + 1;
  if (newCount < 2) {
    putOut(LineEnd);
    writeOut(Spaces.data(), BlockSize - 1);
    newCount = 2;
    logWrite(BlockAddedLog);
  }
  if (newCount > MaxBlockCount) abortInvalidMessageData();
  if (m.outputStart + newCount * BlockSize > MaxPosition) host::abortRun("%s", OutputTooLarge);
  return static_cast<std::int32_t>(newCount);
}

// The header goes out again with the new count; it does not count in the hash.
void rewriteHeader(Message& m, std::int32_t newCount) {
  if (!writeBlockCount(m.header, newCount)) abortInvalidMessageData();
  if (rewriteStaged(m.header.data(), m.header.size())) return;
  std::uint32_t hash = MessageHash;
  seekIfMoved(MessagesOut, m.outputStart, SEEK_SET);
  writeOut(m.header.data(), m.header.size());
  seekIfMoved(MessagesOut, m.outputStart + static_cast<long>(newCount) * BlockSize, SEEK_SET);
  MessageHash = hash;
}

long inputEnd(const Message& m) { return m.inputStart + static_cast<long>(m.blockCount) * BlockSize; }

// The next message is written over a deleted duplicate. One still staged
// never reaches MESSAGES.NEW, which stands at its start already; one that
// outgrew the stage was written, and MESSAGES.NEW goes back to its start.
void takeOutDuplicate(const Message& m, std::int32_t newCount) {
  --MessageCount;
  long end = m.outputStart + static_cast<long>(newCount) * BlockSize;
  if (end > FurthestOutput) FurthestOutput = static_cast<std::int32_t>(end);
  dropStagedMessage();
  seekIfMoved(MessagesIn, inputEnd(m), SEEK_SET);
  seekIfMoved(MessagesOut, m.outputStart, SEEK_SET);
}

// Writes a message that passed the twit test; false when it was taken out
// again as a duplicate.
bool writeMessage(Message& m) {
  MessageHeader& h = m.header;
  if (Options.All2Conf) readdressToConference(h);
  m.personal = testPersonal(h);
  std::size_t markerLength = ReaddressState == 2 ? readdressToUser(h) : 0;
  beginStagedMessage(m.outputStart);
  writeHeader(h);
  if (markerLength > 0) {
    writeOut(LineBuffer.data(), markerLength);
    BodyByteCount += static_cast<std::int32_t>(markerLength);
  }
  std::int64_t bodyLength;
  if (gateStrips(m)) {
    std::int32_t remainder = stripInternetHeaders(m.inputStart, m.blockCount);
    bodyLength = static_cast<std::int64_t>(BodyByteCount) + remainder;
  } else {
    copyBody(m);
    bodyLength = BodyByteCount;
  }
  std::int32_t newCount = finishBody(m, bodyLength);
  if (newCount != m.blockCount) rewriteHeader(m, newCount);
  // Compared while still staged, a duplicate costs no write and no seek.
  if (Options.Duplicates == DuplicatesKill && checkDuplicate(m.outputStart)) {
    takeOutDuplicate(m, newCount);
    return false;
  }
  endStagedMessage();
  return true;
}

void passMessage(Message& m) {
  checkWithinFile(m);
  turnSpinner();
  logMessageLines(m);
  if (findName(m.header, Options.TwitList, Options.TwitCount) >= 0) {
    logWrite(TwitLog);
  } else {
    if (!writeMessage(m)) return;
    if (Options.Ndxfiles)
      indexMessage(conferenceNumber(m.header), static_cast<std::uint32_t>(m.outputStart / BlockSize + 1), m.personal);
  }
  seekIfMoved(MessagesIn, inputEnd(m), SEEK_SET);
}

// What is left of deleted duplicates beyond the last kept message becomes
// zero blocks; MESSAGES.NEW is never shortened.
void fillTail() {
  for (long at = std::ftell(MessagesOut); at < FurthestOutput; at += BlockSize)
    writeOut(ZeroBlock.data(), ZeroBlock.size());
}

}  // namespace

void abortInvalidMessageData() { host::abortRun("%s", InvalidData); }

void checkMessageFileSize() {
  long long size = host::streamFileSize(MessagesIn);
  if (size > MaxPosition) host::abortRun("%s", InputTooLarge);
  // A size the system cannot tell leaves the short reads to find the end.
  InputSize = size < 0 ? std::numeric_limits<std::int32_t>::max() : static_cast<std::int32_t>(size);
}

void resetMessagePass() {
  dropStagedMessage();
  MessageCount = 0;
  BodyByteCount = 0;
  MessageHash = 0;
  FurthestOutput = 0;
  SpinnerIndex = 0;
  ReaddressState = 0;
}

void runMessagePass() {
  checkMessageFileSize();
  ReaddressState = Options.Readdress ? 1 : 0;
  Message m;
  while (readHeader(m)) {
    // A count of 0 (zero fill, no digits) or below drops the one block.
    if (m.blockCount > 0) passMessage(m);
  }
  fillTail();
}
