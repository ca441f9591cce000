// The pass over every message of MESSAGES.DAT into MESSAGES.NEW: twits out,
// readdressing, personal messages, header stripping, fill and recount,
// duplicates out again, index records.
#include "filter/message_pass.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <string_view>

#include "config/options.h"
#include "config/runlog.h"
#include "filter/decision_counts.h"
#include "filter/duplicates.h"
#include "filter/hash.h"
#include "filter/header_strip.h"
#include "filter/long_fields.h"
#include "filter/message_places.h"
#include "filter/name_match.h"
#include "filter/output.h"
#include "filter/pass_state.h"
#include "host/codepage.h"
#include "host/console.h"
#include "host/signals.h"
#include "qwk/control.h"
#include "qwk/index.h"
#include "qwk/message_layout.h"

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
// "*****  MSGSIEVE ALIAS  *****  Originally addressed to %-.*s", then the
// line ends.
constexpr std::string_view MarkerText = "*****  MSGSIEVE ALIAS  *****  Originally addressed to ";
constexpr char InputTooLarge[] = "\r\nMESSAGES.DAT is 2 GB or larger - aborted\r\n";
constexpr char OutputTooLarge[] = " \r\n\nMESSAGES.NEW would reach 2 GB - aborted\r\n";

constexpr char AllName[] = "ALL                      ";
static_assert(sizeof AllName == NameLength + 1);

constexpr std::int64_t MaxPosition = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t MaxBlockCount = 999999;  // what the six-character field holds

constexpr std::array<unsigned char, BlockSize> Spaces = [] {
  std::array<unsigned char, BlockSize> spaces{};
  spaces.fill(' ');
  return spaces;
}();

struct Message {
  MessageHeader header;
  std::int32_t inputStart;
  std::int32_t outputStart;
  std::int32_t blockCount;  // as read
  bool personal;
  bool readdressed;  // to its conference's name or to the user
  Charset charset;   // as its section of HEADERS.DAT says
  MessageNames names;
};

const char* textOf(const MessageHeader& header, HeaderFieldSpan field) {
  return reinterpret_cast<const char*>(fieldOf(header, field));
}


bool readHeader(Message& m) {
  m.inputStart = static_cast<std::int32_t>(passState.input.tell());
  m.outputStart = static_cast<std::int32_t>(passState.output.tell());
  if (passState.input.read(m.header.data(), BlockSize) != BlockSize) return false;
  m.blockCount = readBlockCount(m.header);
  m.personal = false;
  m.readdressed = false;
  return true;
}

// What HEADERS.DAT says of the message: its character set and names.
void learnFacts(Message& m) {
  const MessageFacts& facts = factsOfMessage(passState.headers, m.inputStart);
  m.charset = facts.utf8 ? Charset::Utf8 : Charset::Cp437;
  m.names = namesOf(m.header, facts);
}

void turnSpinner() {
  std::size_t& index = passState.spinnerIndex;
  const std::array<char, 2> turn{SpinnerChars[index], SpinnerBack};
  host::consoleWriteProgress(std::string_view(turn.data(), turn.size()));
  index = (index + 1) % SpinnerChars.size();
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

// True when the message got its conference's name as addressee.
bool readdressToConference(Message& m) {
  MessageHeader& h = m.header;
  unsigned char* to = fieldOf(h, HeaderField::To);
  if (!namesEqual(to, AllName)) return false;
  const char* name = findConferenceName(conferenceNumber(h));
  if (!name) return false;
  std::memset(to, ' ', NameLength);
  std::memcpy(to, name, ConferenceNameLength);
  m.names.fullTo = {};
  if (runLogOpen()) LogLine().add(ReaddressedLog).addField(textOf(h, HeaderField::To), NameLength).add("\n").write();
  return true;
}

// What the personal and alias tests found.
struct PersonalVerdict {
  bool personal = false;
  bool toUser = false;  // an alias's message, readdressed to the user (Readdress Y)
};

PersonalVerdict testPersonal(const Message& m) {
  PersonalVerdict verdict;
  const PassNames& names = passState.names;
  unsigned char status = *fieldOf(m.header, HeaderField::Status);
  verdict.personal = status == '*' || status == '+' || namesSender(names.user, m.names) ||
                     namesAddressee(names.user, m.names);
  // Only a message not yet personal can be an alias's, and so be readdressed.
  if (!verdict.personal && findName(names.aliases, names.aliasCount, m.names) >= 0) {
    verdict.personal = true;
    verdict.toUser = Options.Readdress;
  }
  if (verdict.personal) logWrite(PersonalLog);
  return verdict;
}

// The line at the top of a message readdressed from an alias, naming its
// old addressee; then a line end and an empty line.
struct MarkerLine {
  // 54 characters, 25 of the name (in UTF-8 up to three bytes each), two
  // line ends.
  std::array<char, 160> text;
  std::size_t length = 0;

  void add(std::string_view piece) {
    std::memcpy(text.data() + length, piece.data(), piece.size());
    length += piece.size();
  }
};

// The marker line: the old addressee as "%-.*s" prints the field (up to a
// zero byte), in UTF-8 in a UTF-8 message, then twice the line end: 0xE3,
// or in UTF-8 what ends the message's first line (LF without one).
MarkerLine markerLine(const Message& m, const unsigned char* to) {
  MarkerLine marker;
  marker.add(MarkerText);
  const char* field = reinterpret_cast<const char*>(to);
  const std::string_view name(field, strnlen(field, NameLength));
  LineEnding end = LineEnding::E3;
  if (m.charset == Charset::Utf8) {
    marker.add(host::asUtf8(name));
    end = lineEndAhead(static_cast<std::int32_t>(m.blockCount - 1) * BlockSize, m.charset);
    if (end == LineEnding::None) end = plainLineEnd(m.charset);
  } else {
    marker.add(name);
  }
  marker.add(lineEndBytes(end));
  marker.add(lineEndBytes(end));
  return marker;
}

// Hands the message to the user; returns the marker line naming whom it was for.
MarkerLine readdressToUser(Message& m) {
  unsigned char* to = fieldOf(m.header, HeaderField::To);
  const MarkerLine marker = markerLine(m, to);
  std::memcpy(to, UserName.data(), NameLength);
  m.names.fullTo = {};
  return marker;
}

void writeHeader(const MessageHeader& h) {
  writeOut(h.data(), h.size());
  ++passState.messageCount;
  passState.bodyByteCount = 0;
  std::uint32_t hash = hashBytes(0, fieldOf(h, HeaderField::From), HeaderField::From.width);
  passState.messageHash = hashBytes(hash, fieldOf(h, HeaderField::Subject), HeaderField::Subject.width);
}

void writeMarkerLine(const MarkerLine& marker) {
  writeOut(marker.text.data(), marker.length);
  passState.bodyByteCount += static_cast<std::int32_t>(marker.length);
}

std::int64_t inputEnd(const Message& m) { return m.inputStart + static_cast<std::int64_t>(m.blockCount) * BlockSize; }

// Bytes from where the input stands to the message's end.
std::int32_t bodyLeft(const Message& m) { return static_cast<std::int32_t>(inputEnd(m) - passState.input.tell()); }

// The rest of the body begins with the highlight character, as a body
// stripped before does: its byte, or in a UTF-8 message its UTF-8 bytes
// too (earlier versions wrote the byte there). The input stays.
bool beginsHighlighted(const Message& m, int first) {
  if (first == Options.Highlight) return true;
  if (m.charset != Charset::Utf8) return false;
  const std::string highlight = highlightBytes(m.charset);
  std::array<unsigned char, 4> bytes;
  if (bodyLeft(m) < static_cast<std::int32_t>(highlight.size())) return false;
  const std::int64_t at = passState.input.tell();
  const std::size_t got = passState.input.read(bytes.data(), highlight.size());
  passState.input.seek(at);
  return got == highlight.size() && std::memcmp(bytes.data(), highlight.data(), got) == 0;
}

// The header gate, where the header section would begin: true when the
// body is to be stripped.
bool gateStrips(const Message& m) {
  if (m.blockCount <= 1 || bodyLeft(m) <= 0) return false;
  int first = passState.input.peekByte();
  if (first < 0) return false;
  bool found;
  if (first == 0xFF)
    found = true;
  else if (Options.Highlight == 0 || beginsHighlighted(m, first))
    found = false;
  else
    found = detectInternetHeaders(m.inputStart, m.blockCount, m.charset);
  return found && noteHeadersFound(m.names);
}

// The rest of the body goes out straight from the input's buffer, in whole
// blocks of the message's own: a block the file holds only part of is not
// written, and ends the run. After long-field lines the first piece is the
// rest of the block they end in.
void copyBody(const Message& m) {
  std::size_t left = static_cast<std::size_t>(bodyLeft(m));
  while (left > 0) {
    const std::size_t piece = left % BlockSize != 0 ? left % BlockSize : BlockSize;
    std::size_t available;
    const unsigned char* bytes = passState.input.buffered(available);
    std::size_t chunk = 0;
    if (bytes && std::min(left, available) >= piece)
      chunk = piece + (std::min(left, available) - piece) / BlockSize * BlockSize;
    std::array<unsigned char, BlockSize> block;
    if (chunk == 0) {  // a block across the buffer's end, or the file's
      if (passState.input.read(block.data(), piece) != piece) abortInvalidMessageData();
      bytes = block.data();
      chunk = piece;
    }
    writeOut(bytes, chunk);
    if (bytes != block.data()) passState.input.skip(chunk);
    passState.bodyByteCount += static_cast<std::int32_t>(chunk);
    left -= chunk;
  }
}

// Fills the last block and gives an empty body its one block, an empty
// line; returns the new block count.
std::int32_t finishBody(const Message& m, std::int64_t bodyLength) {
  if (std::int64_t partial = bodyLength % BlockSize; partial != 0) {
    writeOut(Spaces.data(), static_cast<std::size_t>(BlockSize - partial));
    bodyLength += BlockSize - partial;
  }
  std::int64_t newCount = bodyLength / BlockSize + 1;
  if (newCount < 2) {
    const std::int32_t end = writeLineEnd(plainLineEnd(m.charset));
    writeOut(Spaces.data(), static_cast<std::size_t>(BlockSize - end));
    newCount = 2;
    logWrite(BlockAddedLog);
  }
  if (newCount > MaxBlockCount) abortInvalidMessageData();
  if (m.outputStart + newCount * BlockSize > MaxPosition) abortKeepingOutput(OutputTooLarge);
  return static_cast<std::int32_t>(newCount);
}

// The header goes out again with the new count; it does not count in the hash.
void rewriteHeader(Message& m, std::int32_t newCount) {
  if (!writeBlockCount(m.header, newCount)) abortInvalidMessageData();
  rewriteMessageStart(m.header.data(), m.header.size());
}

// The next message is written over a deleted duplicate. One still staged
// never reaches MESSAGES.NEW, which stands at its start already; one that
// outgrew the stage was written, and MESSAGES.NEW goes back to its start.
void takeOutDuplicate(const Message& m, std::int32_t newCount) {
  --passState.messageCount;
  std::int64_t end = m.outputStart + static_cast<std::int64_t>(newCount) * BlockSize;
  if (end > passState.furthestOutput) passState.furthestOutput = static_cast<std::int32_t>(end);
  dropStagedMessage();
  passState.input.seek(inputEnd(m));
  passState.output.seek(m.outputStart);
}

// Writes a message that passed the twit test; false when it was taken out
// again as a duplicate.
bool writeMessage(Message& m) {
  MessageHeader& h = m.header;
  const std::uint16_t conference = conferenceNumber(h);
  std::int32_t left = static_cast<std::int32_t>(m.blockCount - 1) * BlockSize;
  // The fields as read, before the addressee may change.
  const bool longFieldsMayFollow = mayBeginWithLongFields(left);
  const LongFieldHeads heads = longFieldsMayFollow ? headsOf(h) : LongFieldHeads{};
  const bool toConference = Options.All2Conf && readdressToConference(m);
  const PersonalVerdict verdict = testPersonal(m);
  m.personal = verdict.personal;
  m.readdressed = toConference || verdict.toUser;
  const MarkerLine marker = verdict.toUser ? readdressToUser(m) : MarkerLine{};
  if (m.readdressed) countDecision(Decision::Readdressed, conference);
  beginStagedMessage(m.outputStart);
  writeHeader(h);
  // The long-field lines stay first, where readers look for them; they are
  // no part of what the marker line and the stripping count.
  const std::int64_t longFields = longFieldsMayFollow ? copyLongFieldLines(heads, left, m.charset) : 0;
  if (marker.length > 0) writeMarkerLine(marker);
  std::int64_t bodyLength = longFields;
  if (gateStrips(m)) {
    countDecision(Decision::Stripped, conference);
    std::int32_t remainder = stripInternetHeaders(m.inputStart, m.blockCount, m.charset);
    bodyLength += static_cast<std::int64_t>(passState.bodyByteCount) + remainder;
  } else {
    copyBody(m);
    bodyLength += passState.bodyByteCount;
  }
  std::int32_t newCount = finishBody(m, bodyLength);
  if (newCount != m.blockCount) rewriteHeader(m, newCount);
  // Compared while still staged, a duplicate costs no write and no seek.
  if (Options.Duplicates == DuplicatesKill &&
      checkDuplicate(passState.messageCount, passState.messageHash, m.outputStart)) {
    countDecision(Decision::Duplicate, conference);
    takeOutDuplicate(m, newCount);
    return false;
  }
  keepMessage(h.data(), h.size(), static_cast<std::int64_t>(newCount - 1) * BlockSize);
  endStagedMessage();
  return true;
}

// A twit's message is passed over unread, also one that runs past the end
// of MESSAGES.DAT; any other is written as far as the file holds it before
// a short body ends the run.
void passMessage(Message& m) {
  turnSpinner();
  logMessageLines(m);
  countDecision(Decision::Message, conferenceNumber(m.header));
  if (findName(passState.names.twits, passState.names.twitCount, m.names) >= 0) {
    logWrite(TwitLog);
    countDecision(Decision::Twit, conferenceNumber(m.header));
    recordPlace(m.inputStart, MessageDeleted);
  } else {
    if (!writeMessage(m)) {
      recordPlace(m.inputStart, MessageDeleted);
      return;
    }
    recordPlace(m.inputStart, m.outputStart, m.readdressed ? fieldOf(m.header, HeaderField::To) : nullptr,
                m.charset == Charset::Utf8);
    if (Options.Ndxfiles)
      indexMessage(conferenceNumber(m.header), static_cast<std::uint32_t>(m.outputStart / BlockSize + 1), m.personal);
  }
  passState.input.seek(inputEnd(m));
}

// MESSAGES.NEW ends with the last kept message: what deleted duplicates
// left beyond it goes (the file is the run's own work file). Zero blocks
// there would be read back as no message by some readers, and the next
// run would drop them, changing the packet again.
void cutTail() {
  if (passState.output.tell() >= passState.furthestOutput) return;
  if (!passState.output.truncate()) abortWriteFailed();
}

}  // namespace

// A size the system cannot tell leaves the short reads to find the end.
void checkMessageFileSize() {
  if (passState.input.size() > MaxPosition) host::abortRun("%s", InputTooLarge);
}

void runMessagePass() {
  Message m;
  while (readHeader(m)) {
    host::stopIfInterrupted();
    // A count of 0 (zero fill, no digits) or below drops the one block.
    if (m.blockCount <= 0) continue;
    learnFacts(m);
    passMessage(m);
  }
  cutTail();
}
