// The message pass in-process: MESSAGES.DAT images through to MESSAGES.NEW.
#include "filter/message_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "config/options.h"
#include "config/runlog.h"
#include "filter/pass_state.h"
#include "host/console.h"
#include "host/memory.h"
#include "qwk/control.h"
#include "qwk/index.h"
#include "support/in_process.h"
#include "support/message_builder.h"
#include "support/packet_texts.h"
#include "support/pass_runner.h"
#include "support/run_program.h"

namespace {

using testing_support::MessagesDat;
using testing_support::MessageSpec;
using testing_support::ReadMessage;
using testing_support::readMessages;
using testing_support::padded;
using testing_support::passConsole;
using testing_support::abortedPassConsole;

// Builds MESSAGES.DAT images, runs the message pass over them in a temporary directory and
// compares MESSAGES.NEW, the console text and the run log with bytes composed here. A test sets
// the global options first, opens the log or index files if it needs them, and then runs the pass,
// whose exit code and outputs the fixture gathers into one result. Options, pass state, log, index
// files and conference table outlive a single test, so the fixture resets them around each one.
// Positions are counted in blocks of 128 bytes, the packet header being the first.
constexpr char InvalidData[] = " \r\n\nInvalid data in MESSAGES.DAT - aborted\r\n";
// The same in the run log, where every line ends with CR LF.
constexpr char InvalidDataInLog[] = " \r\n\r\nInvalid data in MESSAGES.DAT - aborted\r\n";
constexpr char LogName[] = "pass.log";
// With CR LF after it, this is the separator passFile looks for to find where the log of the
// current pass begins.
const std::string Stars(79, '*');
const std::string PersonalLine = "*****   Personal Message   *****\r\n";
const std::string BlockAddedLine = "***   PROGRAM ERROR: Block Added   ***\r\n";
const std::string TwitLine = "*****   Twit!   Message Deleted   *****\r\n";

std::string spaces(std::size_t count) { return std::string(count, ' '); }

// The marker line a readdressed alias message begins with.
std::string markerLine(const std::string& oldTo) {
  // 54 characters of text, the old To padded to its 25-byte field and two 0xE3 line ends make 81
  // bytes. Since that is less than a block, a body of whole blocks grows by exactly one block.
  return "*****  MSGSIEVE ALIAS  *****  Originally addressed to " + padded(oldTo) + "\xE3\xE3";
}

// The hash fold written out again, independent of the program's.
std::uint32_t fold(std::uint32_t hash, const std::string& bytes) {
  // Rotates left by three bits, then XORs the byte in. Reading through unsigned char keeps bytes
  // from 0x80 up, such as 0xE3, from being sign-extended into the upper bits. From 0, "AB" gives
  // 0x41, then 0x208 ^ 0x42 = 0x24A.
  for (unsigned char c : bytes) hash = ((hash << 3) | (hash >> 29)) ^ c;
  return hash;
}

// A header block whose block count field holds the six bytes given.
std::string blockWithCountField(const std::string& field) {
  MessageSpec spec;
  spec.blockCountField = field;
  std::string block = testing_support::headerBlock(spec);
  // Writes the field once more as raw bytes, so that zero bytes and odd spacing reach the image
  // exactly as given. The field must hold at least six bytes, because six are copied whatever its
  // length.
  std::memcpy(block.data() + 116, field.data(), 6);
  return block;
}

// A message of `blocks` blocks in all, its body filled with text lines.
MessageSpec messageOfBlocks(int blocks, const std::string& from = "SOMEONE") {
  // The count includes the header block, so the body fills blocks - 1 blocks to the last byte and
  // needs no padding. It must be at least 2: for 1 the resize below would be asked for 0 - 1
  // bytes, which wraps to a huge size.
  MessageSpec m;
  m.from = from;
  std::string body;
  while (body.size() < static_cast<std::size_t>(blocks - 1) * 128) body += "Some words of text\xE3";
  // Leaves room for the closing 0xE3. For 3 blocks the text is cut to 255 bytes and the line end
  // makes it 256, so the body ends on a line end even when the cut falls inside a line.
  body.resize(static_cast<std::size_t>(blocks - 1) * 128 - 1);
  m.rawBody = body + "\xE3";
  return m;
}

// The block number in an index record, decoded from the definition of the
// MBF format.
std::uint32_t mbfValue(const std::string& record) {
  // Goes through unsigned char, because a plain char may be signed and would spoil the shifts and
  // the exponent.
  auto byte = [&](int i) { return static_cast<unsigned char>(record[i]); };
  // An exponent byte of zero stands for the value zero in this format, whatever the mantissa
  // holds.
  if (byte(3) == 0) return 0;
  // The mantissa is 23 bits, low byte first; the top bit of the third byte is the sign and is
  // masked off.
  std::uint32_t mantissa = byte(0) | byte(1) << 8 | (byte(2) & 0x7F) << 16;
  // The leading 1 of the mantissa is implied and the exponent is biased by 129. The bytes 00 00 20
  // 83 give (1 + 0.25) * 2^(131 - 129) = 5.
  double value = (1.0 + mantissa / 8388608.0) * std::ldexp(1.0, byte(3) - 129);
  return static_cast<std::uint32_t>(value);
}

// Filled in by passFile whether the pass returned or ended the run, so tests can also check what
// an ended run left behind.
struct PassResult {
  int exitCode = -1;    // -1: the pass returned
  std::string console;  // spinner and messages
  std::string output;   // MESSAGES.NEW
  std::string log;      // the run log after its separator, when one was open
};

// Holds the working directory and the global settings of one test. A log serves one pass only,
// since passFile closes it to read it; tests that loop over cases therefore call withLog again for
// each case.
class MessagePassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::setEndByThrow(true);
    // The reset has to come before the assignments below, which it would otherwise undo. Tests
    // start with index files, duplicate checking and log switched off and turn on just what they
    // need.
    resetOptions();
    Options.Ndxfiles = false;
    Options.Duplicates = DuplicatesIgnore;
    Options.Log = LogNone;
    testing_support::setUserName("JOHN DOE");
    resetPassState();
  }

  void TearDown() override {
    // Runs while the fixture's members still exist, so the log and index files are dealt with
    // before the temporary directory goes away. It also keeps a test that stopped at a failed
    // assertion from passing its state on to the next.
    resetPassState();
    closeRunLog();
    releaseConferenceTable();
    resetIndexFiles();
    host::setEndByThrow(false);
  }

  // Makes `name` the one alias of the settings.
  static void setAlias(const std::string& name) {
    // Uses the first slot and a count of one, so a second call replaces the name instead of adding
    // another.
    Options.AliasList[0] = nameFromCp437(name);
    Options.AliasCount = 1;
  }

  // Makes `name` the one twit of the settings.
  static void setTwit(const std::string& name) {
    Options.TwitList[0] = nameFromCp437(name);
    Options.TwitCount = 1;
  }

  // Conferences 1 "Main Board" and 2 "Tech Talk".
  void readConferences() {
    dir.write("control.dat", testing_support::controlDat());
    auto read = testing_support::runInProcess([] { readConferenceTable(); });
    // Switched on again after each in-process run, so that whatever the test calls next works
    // under the setting SetUp made.
    host::setEndByThrow(true);
    // A failed ASSERT leaves only this helper, not the test that called it; the failure is
    // recorded and the test goes on.
    ASSERT_EQ(read.exitCode, -1) << read.console;
  }

  void withLog() { withLogNamed(LogName); }
  void withLogNamed(const char* name) {
    Options.Log = LogOverwrite;
    // Bounded by the size of the option field, so a longer name is cut and still ends with a zero
    // byte. Mode and name must be in place before the log is opened, and the separator comes last
    // because passFile cuts the log there.
    std::snprintf(Options.Logfile.data(), Options.Logfile.size(), "%s", name);
    openRunLog();
    writeLogSeparator();
  }

  // Runs the pass through its frame, as the driver does.
  PassResult pass(const std::string& image) {
    // Replaces the image of an earlier case, which lets one test run the pass many times in the
    // same directory.
    dir.write("MESSAGES.DAT", image);
    return passFile();
  }

  // The pass over the MESSAGES.DAT in the directory.
  PassResult passFile() {
    PassResult result;
    auto run = testing_support::runPassOver(dir.file("MESSAGES.DAT"), dir.file("MESSAGES.NEW"));
    host::setEndByThrow(true);
    result.exitCode = run.exitCode;
    result.console = run.console;
    result.output = dir.read("MESSAGES.NEW");
    // The log is closed before it is read, so that its last lines have reached the file.
    if (runLogOpen()) {
      closeRunLog();
      std::string log = dir.read(LogName);
      // Searches from the end for the last separator and takes what follows the 79 stars and their
      // CR LF. Without a separator the whole log is returned, so a failed comparison shows all of
      // it.
      std::size_t separator = log.rfind(Stars + "\r\n");
      result.log = separator == std::string::npos ? log : log.substr(separator + Stars.size() + 2);
    }
    return result;
  }

  // The pass must return; gives the messages of MESSAGES.NEW.
  std::vector<ReadMessage> passedMessages(const PassResult& result) {
    // These checks do not stop the test: the messages are parsed even after a mismatch, and
    // callers ASSERT on the number of messages before they index into the result.
    EXPECT_EQ(result.exitCode, -1) << result.console;
    EXPECT_EQ(result.output.size() % 128, 0u);
    EXPECT_EQ(result.output.substr(0, 128), testing_support::packetHeaderBlock());
    return readMessages(result.output);
  }

  // The order of these two matters: the directory must exist before it is entered, and since
  // members are destroyed in reverse order, the change of directory is undone before the directory
  // object goes.
  testing_support::TempDir dir;
  testing_support::ChangeDirectory into{dir.path()};
};

TEST_F(MessagePassTest, WellFormedMessagesPassUnchangedAndPartialTailIsDropped) {
  MessageSpec second = messageOfBlocks(3, "ANOTHER ONE");
  second.subject = "Second";
  // Above 255, so the number needs both bytes of its field.
  second.conference = 300;
  MessagesDat dat;
  dat.add(messageOfBlocks(2)).add(second).add(messageOfBlocks(5, "THIRD"));
  // The 77 extra bytes are less than a block and must not appear in the output: 1 + 2 + 3 + 5 = 11
  // blocks, 1408 bytes, come out of 1485 read.
  PassResult result = pass(dat.bytes() + std::string(77, 'x'));
  auto messages = passedMessages(result);
  EXPECT_EQ(result.output, dat.bytes());
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1].blockCountField(), "3     ");
  EXPECT_EQ(passState.messageCount, 3);
}

TEST_F(MessagePassTest, BlocksWithoutAPositiveCountAreDroppedOneByOne) {
  // Blank, zero-filled, non-numeric, zero and negative counts. None of them gives a usable length,
  // so just the one block is skipped and the next block is tried as a header; skipping further
  // would lose the good message behind it.
  const std::string fields[] = {
      std::string(6, ' '), std::string(6, '\0'), "abc   ", "0     ", "-5    ", "-99999", "   -1 ",
  };
  for (const auto& field : fields) {
    MessagesDat dat;
    dat.raw(blockWithCountField(field)).add(messageOfBlocks(2));
    PassResult result = pass(dat.bytes());
    auto messages = passedMessages(result);
    MessagesDat expected;
    expected.add(messageOfBlocks(2));
    EXPECT_EQ(result.output, expected.bytes()) << "field '" << field << "'";
    // One turn of the spinner, for the kept message; the dropped block does not move it.
    EXPECT_EQ(result.console, passConsole("-\b")) << "field '" << field << "'";
  }
}

TEST_F(MessagePassTest, TwitMessagesAreDroppedWholeAndLogOnlyTheirLines) {
  setTwit("Bad Guy");
  withLog();
  // The names differ in case from the setting, and one message has the twit as sender, the other
  // as addressee: both fields are matched, ignoring case.
  MessageSpec fromTwit = messageOfBlocks(3, "BAD GUY");
  MessageSpec toTwit = messageOfBlocks(2, "FRIEND");
  toTwit.to = "bad guy";
  MessageSpec kept = messageOfBlocks(2, "FRIEND");
  kept.subject = "Kept";
  MessagesDat dat;
  dat.add(fromTwit).add(toTwit).add(kept);

  PassResult result = pass(dat.bytes());
  auto messages = passedMessages(result);
  ASSERT_EQ(messages.size(), 1u);
  // The kept message began at block 7 of the input, behind 3 + 2 dropped blocks. At offset 128 it
  // directly follows the packet header, so the dropped messages left no gap.
  EXPECT_EQ(messages[0].offset, 128);
  EXPECT_EQ(messages[0].subject(), padded("Kept"));
  // Twits are not counted, though the log below does show them.
  EXPECT_EQ(passState.messageCount, 1);

  // The size logged is the block count times 128, here 3 * 128 = 384, right-aligned in nine
  // columns after two spaces.
  const std::string firstLines = "\r\nFrom: " + padded("BAD GUY") + "  To: " + padded("ALL") +
                                 "        384 bytes\r\nConference Number: 1             Message Number: 1      \r\n" +
                                 TwitLine + "\r\nFrom: " + padded("FRIEND");
  EXPECT_EQ(result.log.substr(0, firstLines.size()), firstLines) << result.log;
  auto countOf = [&](const std::string& part) {
    std::size_t count = 0;
    for (auto at = result.log.find(part); at != std::string::npos; at = result.log.find(part, at + 1)) ++count;
    return count;
  };
  EXPECT_EQ(countOf(TwitLine), 2u) << result.log;
  // All three messages log their opening lines, the twits too, while only two are followed by the
  // twit line.
  EXPECT_EQ(countOf("\r\nFrom: "), 3u) << result.log;
}

TEST_F(MessagePassTest, MessagesToAllTakeTheirConferenceName) {
  Options.All2Conf = true;
  readConferences();
  withLog();
  struct Case {
    std::string to;
    std::uint16_t conference;
    std::string newTo;
  };
  // The whole To field must be ALL in some mix of case; ALLY guards against a match on the
  // beginning alone. A conference missing from the table has no name to offer, so its message
  // stays as it was.
  const Case cases[] = {
      {"all", 1, "Main Board"},
      {"ALL", 9, "ALL"},  // not in the table: unchanged, not logged
      {"All", 2, "Tech Talk"},
      {"ALLY", 1, "ALLY"},
  };
  MessagesDat dat;
  for (const auto& c : cases) {
    MessageSpec m = messageOfBlocks(2);
    m.to = c.to;
    m.conference = c.conference;
    dat.add(m);
  }
  PassResult result = pass(dat.bytes());
  auto messages = passedMessages(result);
  ASSERT_EQ(messages.size(), std::size(cases));
  for (std::size_t i = 0; i < messages.size(); ++i) EXPECT_EQ(messages[i].to(), padded(cases[i].newTo)) << i;
  EXPECT_NE(result.log.find("*****   Readdressed to " + padded("Main Board") + "\r\n"), std::string::npos);
  EXPECT_NE(result.log.find("*****   Readdressed to " + padded("Tech Talk") + "\r\n"), std::string::npos);
  // This search would also find a line for ALLY, so it covers both messages that must stay
  // unchanged.
  EXPECT_EQ(result.log.find("Readdressed to ALL"), std::string::npos) << result.log;
}

TEST_F(MessagePassTest, AliasMessagesAreReaddressedToTheUserWithAMarkerLine) {
  Options.Readdress = true;
  setAlias("Old Nick");
  struct Case {
    std::string from, to, markerNames;
  };
  // An alias in either field leads to readdressing. The marker quotes the old To with its own
  // spelling, even when it was the sender who matched.
  const Case cases[] = {{"FRIEND", "old nick", "old nick"}, {"OLD NICK", "Someone Else", "Someone Else"}};
  for (const auto& c : cases) {
    MessageSpec m;
    m.from = c.from;
    m.to = c.to;
    m.lines = {"Line one", "Line two"};
    MessagesDat dat;
    dat.add(m);
    PassResult result = pass(dat.bytes());
    auto messages = passedMessages(result);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].to(), padded("JOHN DOE"));
    EXPECT_EQ(messages[0].from(), padded(c.from));
    // The marker line moves the old body block along: two blocks become three.
    EXPECT_EQ(messages[0].blockCountField(), "3     ");
    const std::string oldBody = padded("Line one\xE3Line two\xE3", 128);
    const std::string marker = markerLine(c.markerNames);
    EXPECT_EQ(marker.size(), 81u);
    // The old body block is carried over whole, trailing spaces included. Marker and block take 81
    // + 128 = 209 bytes, and 47 spaces fill up the second body block.
    EXPECT_EQ(messages[0].body, marker + oldBody + spaces(256 - 81 - 128)) << c.to;
  }
}

TEST_F(MessagePassTest, PersonalMessagesAreRecognisedWithoutReaddressing) {
  setAlias("Old Nick");
  struct Case {
    const char* what;
    bool readdress;
    char status;
    std::string from, to;
    bool personal;
  };
  // Status '*' or '+' marks a message as private, which makes it personal whoever it names; a
  // private message to an alias is not readdressed, even with Readdress on. Otherwise an alias or
  // the user's name decides, and it must fill the whole field: JOHN DOE X does not count.
  const Case cases[] = {
      {"private to an alias", true, '*', "FRIEND", "OLD NICK", true},
      {"private, plus", true, '+', "FRIEND", "Anyone", true},
      {"alias with Readdress N", false, ' ', "FRIEND", "old nick", true},
      {"from the user, any case", true, ' ', "John Doe", "ALL", true},
      {"to the user", false, ' ', "FRIEND", "JOHN DOE", true},
      {"user name with trailing text", true, ' ', "JOHN DOE X", "ALL", false},
      {"nobody's", true, ' ', "FRIEND", "ALL", false},
  };
  for (const auto& c : cases) {
    Options.Readdress = c.readdress;
    withLog();
    MessageSpec m = messageOfBlocks(2, c.from);
    m.status = c.status;
    m.to = c.to;
    MessagesDat dat;
    dat.add(m);
    PassResult result = pass(dat.bytes());
    // Recognition only adds a log line; the message itself has to come out byte for byte as it
    // went in.
    EXPECT_EQ(result.output, dat.bytes()) << c.what;
    EXPECT_EQ(result.log.find(PersonalLine) != std::string::npos, c.personal) << c.what << "\n" << result.log;
  }
}

TEST_F(MessagePassTest, EmptyBodyGetsOneBlockUnlessAMarkerLineFillsIt) {
  Options.Readdress = true;
  setAlias("Old Nick");
  struct Case {
    std::string to;
    std::string body;
    bool blockAdded;
  };
  // Without a marker the added block is a single line end and 127 spaces. With one, the 81 bytes
  // plus 47 spaces already make a body block, so no second one is added and nothing is logged
  // about it.
  const Case cases[] = {
      {"ALL", "\xE3" + spaces(127), true},
      {"OLD NICK", markerLine("OLD NICK") + spaces(128 - 81), false},
  };
  for (const auto& c : cases) {
    withLog();
    MessageSpec m;
    m.to = c.to;
    // A count of 1 with no body blocks is a message that consists of its header alone.
    m.blockCount = 1;
    m.bodyBlocks = 0;
    MessagesDat dat;
    dat.add(m).add(messageOfBlocks(2, "NEXT"));
    PassResult result = pass(dat.bytes());
    auto messages = passedMessages(result);
    ASSERT_EQ(messages.size(), 2u) << c.to;
    EXPECT_EQ(messages[0].blockCountField(), "2     ");
    EXPECT_EQ(messages[0].body, c.body);
    // Both cases give a first message of two blocks, so the next begins after 1 + 2 blocks, at
    // byte 384.
    EXPECT_EQ(messages[1].offset, 3 * 128);
    EXPECT_EQ(messages[1].from(), padded("NEXT"));
    EXPECT_EQ(result.log.find(BlockAddedLine) != std::string::npos, c.blockAdded) << result.log;
  }
}

TEST_F(MessagePassTest, GrowingMessageHasItsCountFieldRewritten) {
  Options.Readdress = true;
  setAlias("Old Nick");
  struct Case {
    int blocks;
    std::string before, after;
  };
  // 600 blocks are more than the 64 KiB a message is held in before it is written.
  const Case cases[] = {{9, "9     ", "10    "}, {600, "600   ", "601   "}};
  // The marker adds one block each time. 9 to 10 makes the number a digit longer inside its
  // left-aligned field; for 600 blocks the body is 599 * 128 = 76,672 bytes, more than the 65,536
  // held in memory, so the header has to be changed after it was written out.
  for (const auto& c : cases) {
    MessageSpec m = messageOfBlocks(c.blocks, "OLD NICK");
    MessagesDat dat;
    dat.add(m).add(messageOfBlocks(2, "NEXT"));
    ASSERT_EQ(readMessages(dat.bytes())[0].blockCountField(), c.before);
    PassResult result = pass(dat.bytes());
    auto messages = passedMessages(result);
    ASSERT_EQ(messages.size(), 2u) << c.blocks;
    EXPECT_EQ(messages[0].blockCountField(), c.after);
    const std::size_t oldBody = static_cast<std::size_t>(c.blocks - 1) * 128;
    // Skips the 81 marker bytes and compares the old body with the input, whose first 128 bytes
    // are the header.
    EXPECT_EQ(messages[0].body.substr(81, oldBody), testing_support::messageBlocks(m).substr(128)) << c.blocks;
    // Apart from To and the count the rewritten header is the one read.
    std::string header = testing_support::headerBlock(m);
    // To lies at byte 21 and is 25 bytes long; the count lies at byte 116 and is 6 long.
    header.replace(21, 25, padded("JOHN DOE"));
    header.replace(116, 6, c.after);
    EXPECT_EQ(messages[0].header, header) << c.blocks;
    // One packet header block and blocks + 1 of the grown message come first: for 9 blocks that is
    // 11 * 128 = 1408. Rewriting the header must not disturb the position at which the next
    // message is written.
    EXPECT_EQ(messages[1].offset, (c.blocks + 2) * 128) << c.blocks;
    EXPECT_EQ(messages[1].header, testing_support::headerBlock(messageOfBlocks(2, "NEXT"))) << c.blocks;
    EXPECT_EQ(result.output.size(), static_cast<std::size_t>(c.blocks + 4) * 128) << c.blocks;
  }
}

TEST_F(MessagePassTest, LogLinesOfOneMessageComeInOrder) {
  Options.All2Conf = true;
  readConferences();
  withLog();
  MessageSpec m;
  // Chosen so that one message triggers every optional line tested here: the status makes it
  // personal, ALL is readdressed to its conference, and the missing body gets a block.
  m.status = '*';
  m.number = "4711";
  m.to = "ALL";
  m.from = "Mary Major";
  m.blockCount = 1;
  m.bodyBlocks = 0;
  MessagesDat dat;
  dat.add(m);
  PassResult result = pass(dat.bytes());
  passedMessages(result);
  // To and size are logged as they were read: ALL instead of the conference name, and 128 bytes
  // although the added block makes it 256.
  EXPECT_EQ(result.log, "\r\nFrom: " + padded("Mary Major") + "  To: " + padded("ALL") +
                            "        128 bytes\r\n"
                            "Conference Number: 1             Message Number: 4711   \r\n"
                            "*****   Readdressed to " +
                            padded("Main Board") + "\r\n" + PersonalLine + BlockAddedLine);
}

// The lines every message logs are those printf makes of their formats,
// for fields cut short by a zero byte, full-width fields and wide numbers.
TEST_F(MessagePassTest, MessageLogLinesAreThoseOfTheirFormats) {
  struct Case {
    std::string from;
    std::string to;
    std::string number;
    std::uint16_t conference;
    int blocks;
  };
  // The zero byte ends the first name after CUT, and the To beside it is empty from its first
  // byte. The 25-character names fill their fields with no terminator, and 65535 is the largest
  // conference number 16 bits hold. The sizes come to 128, 1,024,000 and 10,112 bytes.
  const Case cases[] = {
      {"Mary Major", "ALL", "4711", 1, 1},
      {std::string("CUT\0SHORT", 9), std::string("\0", 1), "1234567", 65535, 8000},
      {std::string(25, 'F'), std::string(25, 'T'), "0", 0, 79},
  };
  for (auto& c : cases) {
    withLog();
    MessageSpec m;
    m.from = c.from;
    m.to = c.to;
    m.number = c.number;
    m.conference = c.conference;
    m.rawBody = std::string(static_cast<std::size_t>(c.blocks - 1) * 128, 'x');
    MessagesDat dat;
    dat.add(m);
    PassResult result = pass(dat.bytes());
    ASSERT_EQ(result.exitCode, -1) << result.console;
    const std::string header = testing_support::headerBlock(m);
    std::array<char, 256> expected;
    // The precision of 25 keeps the read inside the field when no zero byte ends it, and a zero
    // byte stops it earlier. From is at byte 46, To at 21 and the number at 1.
    int length = std::snprintf(expected.data(), expected.size(), "\r\nFrom: %-.*s  To: %-.*s  %9ld bytes\r\n", 25,
                               header.data() + 46, 25, header.data() + 21, static_cast<long>(c.blocks) * 128);
    length += std::snprintf(expected.data() + length, expected.size() - static_cast<std::size_t>(length),
                            "Conference Number: %-7d       Message Number: %-.*s\r\n", static_cast<int>(c.conference), 7,
                            header.data() + 1);
    // Only the beginning is compared, because other lines can follow, such as the one for a block
    // added to the message without a body.
    EXPECT_EQ(result.log.substr(0, static_cast<std::size_t>(length)), std::string(expected.data(), length))
        << c.number;
  }
}

TEST_F(MessagePassTest, SpinnerTurnsOncePerMessage) {
  MessagesDat dat;
  // The zero block behind each message is dropped and must not turn the spinner; otherwise ten
  // steps would show instead of five.
  for (int i = 0; i < 5; ++i) dat.add(messageOfBlocks(2)).zeroBlock();
  PassResult result = pass(dat.bytes());
  passedMessages(result);
  // The spinner has four positions, so the fifth message shows the first one again.
  EXPECT_EQ(result.console, passConsole("-\b\\\b|\b/\b-\b"));
}

TEST_F(MessagePassTest, MessageHashCoversFromSubjectAndWrittenBody) {
  Options.Readdress = true;
  setAlias("Old Nick");
  // Larger than the 64 KiB a message is held in before it is written.
  const std::string longText = messageOfBlocks(600).rawBody.value();
  struct Case {
    const char* what;
    std::string to;
    std::optional<std::int32_t> count;
    std::string body;
    std::string writtenBody;
    std::string countField;
  };
  // The expected bodies are those written, not those read. For the long message 81 + 76,672 =
  // 76,753 bytes are padded with 47 spaces to 600 blocks, and the header makes the count 601.
  const Case cases[] = {
      {"plain", "ALL", {}, "Hello\xE3World\xE3", padded("Hello\xE3World\xE3", 128), "2     "},
      {"block added, header rewritten", "ALL", 1, "", "\xE3" + spaces(127), "2     "},
      {"marker line, header rewritten",
       "OLD NICK",
       {},
       "Hi\xE3",
       padded(markerLine("OLD NICK") + padded("Hi\xE3", 128), 256),
       "3     "},
      {"long message, header rewritten",
       "OLD NICK",
       {},
       longText,
       padded(markerLine("OLD NICK") + longText, 600 * 128),
       "601   "},
  };
  for (const auto& c : cases) {
    MessageSpec m;
    m.from = "Hash Sender";
    m.subject = "Hash Subject";
    m.to = c.to;
    m.rawBody = c.body;
    m.blockCount = c.count;
    // Only the case with an explicit count fixes its body blocks: a count of 1 leaves none, so the
    // pass has to add one.
    if (c.count) m.bodyBlocks = *c.count - 1;
    MessagesDat dat;
    dat.add(m);
    PassResult result = pass(dat.bytes());
    auto messages = passedMessages(result);
    ASSERT_EQ(messages.size(), 1u) << c.what;
    EXPECT_EQ(messages[0].blockCountField(), c.countField) << c.what;
    EXPECT_EQ(messages[0].body, c.writtenBody) << c.what;
    EXPECT_EQ(result.output.size(), 128 + 128 + c.writtenBody.size()) << c.what;
    // The fold starts at zero and takes in both fields at their full padded width, then the body
    // with marker and padding. To and the block count are left out, so rewriting them in the
    // header does not alter the hash.
    EXPECT_EQ(passState.messageHash, fold(0, padded("Hash Sender") + padded("Hash Subject") + c.writtenBody)) << c.what;
  }
}

// A short message is compared while it is still held in memory, one of over
// 64 KiB after it went out to MESSAGES.NEW: the result is the same.
TEST_F(MessagePassTest, DeletedDuplicateIsOverwrittenAndTheRestCutOff) {
  for (int blocks : {3, 600}) {
    Options.Duplicates = DuplicatesKill;
    MessageSpec original = messageOfBlocks(blocks, "ALICE");
    MessageSpec copy = original;
    // Conference and message number differ from the original, and the copy must still be taken for
    // a duplicate.
    copy.conference = 2;
    copy.number = "2";
    MessageSpec last;
    last.from = "CAROL";
    last.blockCount = 1;
    last.bodyBlocks = 0;
    MessagesDat dat;
    dat.add(original).add(copy).add(last);
    PassResult result = pass(dat.bytes());
    auto messages = passedMessages(result);
    ASSERT_EQ(messages.size(), 2u) << blocks;
    EXPECT_EQ(messages[0].from(), padded("ALICE"));
    EXPECT_EQ(messages[0].body, original.rawBody) << blocks;
    EXPECT_EQ(messages[1].from(), padded("CAROL"));
    // CAROL begins where the copy had begun: for 3 blocks at 4 * 128 = 512.
    EXPECT_EQ(messages[1].offset, (blocks + 1) * 128);
    // The copy reached block 2 * blocks + 1; the last message ends at
    // block blocks + 3, and so does the file.
    EXPECT_EQ(result.output.size(), (blocks + 3u) * 128) << blocks;
    EXPECT_EQ(passState.messageCount, 2);
  }
}

TEST_F(MessagePassTest, KeptMessagesGetIndexRecordsOfTheirNewPlace) {
  Options.Ndxfiles = true;
  Options.Readdress = true;
  setAlias("Old Nick");
  setTwit("BAD GUY");
  // The index files have to be open before the pass, which adds the records, and are closed
  // further down before their contents are read.
  auto opened = testing_support::runInProcess([] { openIndexFiles(); });
  host::setEndByThrow(true);
  ASSERT_EQ(opened.exitCode, -1) << opened.console;

  MessageSpec grows = messageOfBlocks(2);
  grows.to = "OLD NICK";  // personal, and three blocks once readdressed
  MessageSpec dropped = messageOfBlocks(2, "BAD GUY");
  MessageSpec plain = messageOfBlocks(2);
  MessagesDat dat;
  dat.add(grows).add(dropped).add(plain);
  PassResult result = pass(dat.bytes());
  passedMessages(result);
  auto closed = testing_support::runInProcess([] { closeIndexFiles(); });
  host::setEndByThrow(true);
  ASSERT_EQ(closed.exitCode, -1) << closed.console;

  const std::string conference = dir.read("001.NDX");
  ASSERT_EQ(conference.size(), 10u);
  // Block numbers count from 1, with the packet header as block 1. The first message starts at 2
  // and grows to three blocks, the twit takes up none, so the last one starts at 5; in the input
  // it had started at 6.
  EXPECT_EQ(mbfValue(conference.substr(0, 5)), 2u);
  EXPECT_EQ(mbfValue(conference.substr(5, 5)), 5u);
  // The fifth byte of a record is the conference number, here 1; the four before it are the block
  // number.
  EXPECT_EQ(conference[4], '\x01');
  EXPECT_EQ(dir.read("PERSONAL.NDX"), conference.substr(0, 5));
}

// The two lines every message logs first.
std::string messageLogLines(const MessageSpec& m, long blocks) {
  const std::string header = testing_support::headerBlock(m);
  // The size is worked out from the count passed in, not from the blocks the file really holds.
  // The largest count gives 999,999 * 128 = 127,999,872, which just fills the nine columns.
  std::array<char, 256> text;
  int length = std::snprintf(text.data(), text.size(),
                             "\r\nFrom: %.25s  To: %.25s  %9ld bytes\r\nConference Number: %-7d       Message Number: %.7s\r\n",
                             header.data() + 46, header.data() + 21, blocks * 128, static_cast<int>(m.conference),
                             header.data() + 1);
  return std::string(text.data(), static_cast<std::size_t>(length));
}

// A message whose count runs past the end of MESSAGES.DAT: a twit's is passed
// over unread and the run completes; any other is taken as far as the file
// holds it (spinner, its log lines, its header as read, the whole blocks of a
// copied body or what stripping wrote) before the run ends; MESSAGES.NEW is
// left as far as it was written.
TEST_F(MessagePassTest, MessageRunningPastTheEndIsTakenAsFarAsTheFileHoldsIt) {
  Options.Readdress = true;
  setAlias("Old Nick");
  setTwit("BAD GUY");
  const MessageSpec first = messageOfBlocks(2, "FIRST");
  // Two blocks are present but the count says three, so this twit runs one block past the end of
  // the file.
  MessageSpec twit = messageOfBlocks(2, "BAD GUY");
  twit.blockCount = 3;
  MessageSpec hugeTwit = twit;
  hugeTwit.blockCount = 999999;
  MessageSpec personal = messageOfBlocks(5);
  personal.to = "JOHN DOE";
  personal.bodyBlocks = 2;
  MessageSpec alias = messageOfBlocks(4);
  alias.to = "OLD NICK";
  alias.bodyBlocks = 1;
  MessageSpec huge = messageOfBlocks(2);
  huge.blockCount = 999999;
  MessageSpec gateway;
  // The Path line with its line end takes 16 bytes and the empty line one more. Removing these 17
  // from the single body block leaves 111, the text line and its padding.
  gateway.lines = {"Path: host!news", "", "Text line"};
  gateway.blockCount = 4;
  MessageSpec longFirstLine;
  // A block with no line end in it: the first line is still unfinished when the file ends, so
  // nothing but the header is written.
  longFirstLine.rawBody = std::string(128, 'x');
  longFirstLine.blockCount = 3;

  struct Case {
    const char* what;
    MessageSpec message;
    std::string extra;       // bytes after the message's blocks
    int exitCode;
    std::string log;         // after the first message's lines
    std::string leftOver;    // MESSAGES.NEW after the first message
  };
  const std::string blocks = testing_support::messageBlocks(personal);
  // To already has its new value, but the count is still the 4 that was read, because the run ends
  // before the message is complete.
  const std::string aliasHeader = [&] {
    std::string h = testing_support::headerBlock(alias);
    h.replace(21, 25, padded("JOHN DOE"));
    return h;
  }();
  // The 50 bytes of a part-block are not copied. The readdressed message stops after 128 + 81 +
  // 128 bytes, which is no whole number of blocks, as the padding is written only at the end of a
  // message.
  const Case cases[] = {
      {"twit", twit, "", -1, messageLogLines(twit, 3) + TwitLine, ""},
      {"twit of the largest count", hugeTwit, "", -1, messageLogLines(hugeTwit, 999999) + TwitLine, ""},
      {"personal, copied", personal, "", 1, messageLogLines(personal, 5) + PersonalLine,
       testing_support::messageBlocks(personal)},
      {"personal, a part-block at the end", personal, std::string(50, 'p'), 1,
       messageLogLines(personal, 5) + PersonalLine, testing_support::messageBlocks(personal)},
      {"alias, readdressed", alias, "", 1, messageLogLines(alias, 4) + PersonalLine,
       aliasHeader + markerLine("OLD NICK") + testing_support::messageBlocks(alias).substr(128)},
      {"largest count", huge, "", 1, messageLogLines(huge, 999999), testing_support::messageBlocks(huge)},
      {"stripped", gateway, "", 1,
       messageLogLines(gateway, 4) + "***   Internet Headers Found   ***\r\nDiscard: Path: host!news\r\n",
       testing_support::headerBlock(gateway) + padded("Text line\xE3", 128 - 17)},
      {"first line cut by the end", longFirstLine, "", 1, messageLogLines(longFirstLine, 3),
       testing_support::headerBlock(longFirstLine)},
  };
  const std::string firstWritten = testing_support::packetHeaderBlock() + testing_support::messageBlocks(first);
  for (const auto& c : cases) {
    withLog();
    MessagesDat dat;
    dat.add(first).add(c.message);
    PassResult result = pass(dat.bytes() + c.extra);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.what;
    if (c.exitCode == -1) {
      // The twit turns the spinner as well, so two steps show whether or not the run completes.
      EXPECT_EQ(result.console, passConsole("-\b\\\b")) << c.what;
    } else {
      EXPECT_EQ(result.console, abortedPassConsole("-\b\\\b") + InvalidData) << c.what;
    }
    // What ends the run closes its log.
    const std::string logEnd = c.exitCode == 1 ? InvalidDataInLog : "";
    EXPECT_EQ(result.log, messageLogLines(first, 2) + c.log + logEnd) << c.what;
    EXPECT_EQ(result.output, firstWritten + c.leftOver) << c.what;
  }
}

// A run that ends in the middle of the pass leaves MESSAGES.NEW as far as it
// was written: the message under comparison with its new count, and what a
// duplicate taken out left beyond the message written over it.
TEST_F(MessagePassTest, RunEndedMidwayLeavesMessagesNewAsWritten) {
  // These four blocks are written, then the copy's four behind them. After the copy is taken out,
  // the two blocks of the message cut short overwrite its beginning, and its last two blocks, from
  // byte 256 on, stay in the file. Cutting the file to length happens only when the pass
  // completes.
  const MessageSpec original = messageOfBlocks(4, "ALICE");
  MessageSpec copy = original;
  copy.conference = 2;
  MessageSpec shorter = messageOfBlocks(2, "ALICE");
  shorter.blockCount = 1;  // grows to 2 blocks
  shorter.bodyBlocks = 0;
  shorter.rawBody.reset();
  MessageSpec same = shorter;
  same.conference = 2;
  MessageSpec cutShort = messageOfBlocks(5, "BOB");
  cutShort.bodyBlocks = 1;
  const std::string originalBlocks = testing_support::messageBlocks(original);
  // More than the 64 KiB a message is held in before it is written.
  const MessageSpec longOriginal = messageOfBlocks(600, "ALICE");
  MessageSpec longCopy = longOriginal;
  longCopy.conference = 2;
  const std::string longBlocks = testing_support::messageBlocks(longOriginal);
  // The expected form of a message without a body once it has grown: the same header with a count
  // of 2, then the added block. It must already be in the file when the comparison fails for lack
  // of memory.
  auto grown = [](const MessageSpec& m) {
    std::string h = testing_support::headerBlock(m);
    h.replace(116, 6, "2     ");
    return h + "\xE3" + spaces(127);
  };
  struct Case {
    const char* what;
    std::vector<MessageSpec> messages;
    int compareRequestsGranted;  // -1: memory enough
    std::string console;
    std::string output;  // after the PacketHeaderBlock
  };
  const Case cases[] = {
      {"no memory to compare", {shorter, same}, 0, abortedPassConsole("-\b\\\b") +
           "\r\nInsufficient memory for compare - aborted\r\n", grown(shorter) + grown(same)},
      {"second compare buffer refused", {shorter, same}, 1, abortedPassConsole("-\b\\\b") +
           "\r\nInsufficient memory for compare - aborted\r\n", grown(shorter) + grown(same)},
      {"cut short after a duplicate", {original, copy, cutShort}, -1, abortedPassConsole("-\b\\\b|\b") + InvalidData,
       originalBlocks + testing_support::messageBlocks(cutShort) + originalBlocks.substr(256)},
      {"cut short after a duplicate too long to hold", {longOriginal, longCopy, cutShort}, -1,
       abortedPassConsole("-\b\\\b|\b") + InvalidData,
       longBlocks + testing_support::messageBlocks(cutShort) + longBlocks.substr(256)},
      {"cut short after two duplicates", {original, copy, copy, cutShort}, -1,
       abortedPassConsole("-\b\\\b|\b/\b") + InvalidData,
       originalBlocks + testing_support::messageBlocks(cutShort) + originalBlocks.substr(256)},
  };
  Options.Duplicates = DuplicatesKill;
  for (const auto& c : cases) {
    MessagesDat dat;
    for (const MessageSpec& m : c.messages) dat.add(m);
    dir.write("MESSAGES.DAT", dat.bytes());
    // The first request is the DuplicateCheckTable's.
    auto run = testing_support::runPassOver(dir.file("MESSAGES.DAT"), dir.file("MESSAGES.NEW"), [&] {
      // One more than the number granted, to let the table's own request through: 0 makes the
      // first compare request fail, 1 the second.
      if (c.compareRequestsGranted >= 0) host::failRequestsAfter(1 + c.compareRequestsGranted);
    });
    // Lifts the limit before the next case, which needs its memory again.
    host::failRequestsAfter(-1);
    host::setEndByThrow(true);
    EXPECT_EQ(run.exitCode, 1) << c.what;
    EXPECT_EQ(run.console, c.console) << c.what;
    EXPECT_EQ(dir.read("MESSAGES.NEW"), testing_support::packetHeaderBlock() + c.output) << c.what;
  }
}

TEST_F(MessagePassTest, NewCountOfSevenDigitsIsInvalidData) {
  // A message of 999,999 blocks (the most the field holds) that a marker
  // line makes one block longer; the body is a sparse run of zero bytes.
  Options.Readdress = true;
  Options.Highlight = 0;
  setAlias("Old Nick");
  MessageSpec m;
  m.to = "OLD NICK";
  m.blockCount = 999999;
  m.bodyBlocks = 0;
  MessagesDat dat;
  dat.add(m);
  dir.write("MESSAGES.DAT", dat.bytes());
  // One packet header block and 999,999 message blocks make exactly 1,000,000, so the message is
  // complete and it is the new count, not the end of the file, that stops the run.
  std::filesystem::resize_file(dir.file("MESSAGES.DAT"), 128ull * 1000000);
  // Calls passFile because pass would write MESSAGES.DAT anew and lose the enlarged file. The new
  // count would be 1,000,000, seven digits for a field of six.
  PassResult result = passFile();
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.console, abortedPassConsole("-\b") + InvalidData);
}

TEST_F(MessagePassTest, MessageFileOfTwoGigabytesIsRefused) {
  struct Case {
    std::uintmax_t size;
    int exitCode;
  };
  // The largest size accepted, the first one refused, and 5 GB, whose low 32 bits alone are
  // 1,073,741,824 and would pass if the size were cut to 32 bits.
  const Case cases[] = {{(1ull << 31) - 1, -1}, {1ull << 31, 1}, {5ull << 30, 1}};
  dir.write("MESSAGES.DAT", "");
  for (const auto& c : cases) {
    std::filesystem::resize_file(dir.file("MESSAGES.DAT"), 0);
    std::filesystem::resize_file(dir.file("MESSAGES.DAT"), c.size);
    // checkMessageFileSize takes no argument, so the file has to be open in the pass state
    // beforehand; it is closed again before the next case resizes it.
    ASSERT_TRUE(passState.input.open(dir.file("MESSAGES.DAT"), host::BufferedFile::Mode::Read));
    auto result = testing_support::runInProcess([] { checkMessageFileSize(); });
    host::setEndByThrow(true);
    passState.input.close();
    EXPECT_EQ(result.exitCode, c.exitCode) << c.size;
    if (c.exitCode == 1) {
      EXPECT_EQ(result.console, "\r\nMESSAGES.DAT is 2 GB or larger - aborted\r\n");
    }
  }
  std::filesystem::remove(dir.file("MESSAGES.DAT"));
}

// Whatever MESSAGES.DAT holds, the pass returns with whole blocks written or
// ends with the invalid-data message; it never crashes or hangs.
TEST_F(MessagePassTest, MalformedInputsEndCleanly) {
  struct Case {
    std::string what;
    std::string image;
  };
  std::vector<Case> cases;
  MessageSpec past = messageOfBlocks(2);
  past.blockCount = 3;
  cases.push_back({"count one block past the end", MessagesDat().add(past).bytes()});
  cases.push_back({"all zeros", std::string(128 * 10, '\0')});
  cases.push_back({"packet header only", testing_support::packetHeaderBlock()});
  cases.push_back({"partial block only", testing_support::packetHeaderBlock() + "abc"});
  cases.push_back({"huge count", MessagesDat().raw(blockWithCountField("999999")).bytes()});
  cases.push_back({"negative count", MessagesDat().raw(blockWithCountField("-1    ")).zeroBlock().bytes()});
  cases.push_back({"count with sign and spaces", MessagesDat().raw(blockWithCountField(" +2   ")).zeroBlock().bytes()});
  cases.push_back({"all 0xE3", testing_support::packetHeaderBlock() + std::string(128 * 4, '\xE3')});
  cases.push_back({"all 0xFF", testing_support::packetHeaderBlock() + std::string(128 * 4, '\xFF')});

  // A fixed seed gives the same images on every run, so a failing "random" case can be repeated by
  // its number.
  std::mt19937 random(20240601);
  const char* countTexts[] = {"1", "2", "3", "7", "12", "-3", "0", "999999", "+2", " 4"};
  for (int i = 0; i < 60; ++i) {
    std::string image = testing_support::packetHeaderBlock();
    std::size_t blocks = 1 + random() % 24;
    for (std::size_t b = 0; b < blocks; ++b) {
      std::string block(128, ' ');
      // About a quarter of the bytes are line ends, which yields many short and empty lines; the
      // rest can be any byte, zero included.
      for (char& c : block) c = static_cast<char>(random() % 4 == 0 ? 0xE3 : random() % 256);
      // About half of the blocks get a readable count at byte 116. With purely random bytes there,
      // few blocks would be taken as messages at all.
      if (random() % 2 == 0) {
        std::string count = countTexts[random() % std::size(countTexts)];
        count.resize(6, ' ');
        block.replace(116, 6, count);
      }
      image += block;
    }
    // Between 0 and 127 bytes, so the tail never amounts to a whole block.
    image += std::string(random() % 128, 'z');
    cases.push_back({"random " + std::to_string(i), image});
  }

  Options.Duplicates = DuplicatesKill;
  Options.Readdress = true;
  Options.All2Conf = true;
  readConferences();
  for (const auto& c : cases) {
    withLog();
    PassResult result = pass(c.image);
    if (result.exitCode == -1) {
      EXPECT_EQ(result.output.size() % 128, 0u) << c.what;
      // Compared with the image itself, since the first block is copied whatever it holds; in the
      // case of all zeros it is no packet header.
      EXPECT_EQ(result.output.substr(0, 128), c.image.substr(0, 128)) << c.what;
    } else {
      EXPECT_EQ(result.exitCode, 1) << c.what;
      // Must stop the test when it fails: on a shorter console text the subtraction in the next
      // check would wrap around and substr would throw.
      ASSERT_GE(result.console.size(), std::strlen(InvalidData)) << c.what;
      EXPECT_EQ(result.console.substr(result.console.size() - std::strlen(InvalidData)), InvalidData) << c.what;
    }
  }
}

}  // namespace
