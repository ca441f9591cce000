// Internet header stripping, run in-process on small MESSAGES.DAT images.
#include "filter/header_strip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/options.h"
#include "config/runlog.h"
#include "filter/output.h"
#include "filter/pass_state.h"
#include "qwk/control.h"
#include "support/in_process.h"
#include "support/message_builder.h"
#include "support/packet_texts.h"
#include "support/run_program.h"

namespace {

using testing_support::MessageSpec;

// The byte that ends a line in a stored message body. bodyOf() bodies end their lines with it,
// while raw bodies may also use LF or CR LF.
constexpr char E3 = '\xE3';
constexpr char Mark = '\xAF';  // the default Highlight
// File offsets. The first message's header block starts after one 128-byte block, and its body
// starts one block later, at 256. The strip functions are given the header's offset, not the
// body's.
constexpr long FirstHeader = 128;
constexpr long FirstBody = 256;
// Compared with the complete console output of a failed run, so a single extra or missing byte,
// even in the leading line ends, fails the test.
constexpr char InvalidData[] = " \r\n\nInvalid data in MESSAGES.DAT - aborted\r\n";

// The message that follows the one under test; nothing of it may be read.
// Its number field looks like an address, so that a first line read on into
// its header would be taken for Internet headers.
MessageSpec nextMessage() {
  MessageSpec m;
  m.number = "x@y.z";
  m.from = "NEXT SENDER";
  m.lines = {"From: next@example.com", "Next body"};
  return m;
}

// A fresh directory with MESSAGES.DAT (the message under test, then
// another) and MESSAGES.NEW open as the pass frame opens them; the input
// stands at the first message's body.
class MessageFiles {
 public:
  // The image is written before the change to the pass's own files. It is created in capitals and
  // opened in lower case, so the open has to find the name whatever its case. Pass withNext as
  // false when the file has to end with the message under test.
  explicit MessageFiles(const MessageSpec& message, bool withNext = true) {
    testing_support::MessagesDat image;
    image.add(message);
    if (withNext) image.add(nextMessage());
    dir_.write("MESSAGES.DAT", image.bytes());
    if (!passState.input.open("messages.dat", host::BufferedFile::Mode::Read) ||
        !passState.output.open("messages.new", host::BufferedFile::Mode::Create))
      throw std::runtime_error("cannot open the message files");
    passState.input.seek(FirstBody);
    std::string blocks = testing_support::messageBlocks(message);
    // The count includes the header block, so a message with one body block has 256 / 128 = 2. A
    // count set in the spec wins over the real size, which lets a test promise more blocks than
    // the file holds.
    blockCount = message.blockCount.value_or(static_cast<std::int32_t>(blocks.size() / 128));
    // Drops the header block. What remains still has the fill of the last block, which the strip
    // copies out along with the text.
    storedBody = blocks.substr(128);
  }
  // passState and the run log are global and outlive this object, so they are closed here for the
  // next test to open its own. The destructor body runs before the members go, so the files are
  // closed while the directory still exists.
  ~MessageFiles() {
    closeRunLog();
    passState.input.close();
    passState.output.close();
  }
  // A copy would close the same global files a second time and share the one directory.
  MessageFiles(const MessageFiles&) = delete;
  MessageFiles& operator=(const MessageFiles&) = delete;

  // Output is buffered, so it is flushed before the file is read back through the directory.
  // Without that the last bytes written could be absent.
  std::string written() {
    passState.output.flush();
    return dir_.read("messages.new");
  }
  std::string read(const std::string& name) { return dir_.read(name); }
  // With one body block this is 128 + 128 * 2 = 384, the offset where the next message's header
  // starts.
  long messageEnd() const { return FirstHeader + 128L * blockCount; }

  std::int32_t blockCount = 0;
  std::string storedBody;  // the body blocks as MESSAGES.DAT holds them

 private:
  // Must stay declared before inDir_, which is initialised from its path. Destruction runs in
  // reverse order, so inDir_ goes first.
  testing_support::TempDir dir_;
  testing_support::ChangeDirectory inDir_{dir_.path()};
};

// The log name is relative, so a MessageFiles must exist first for the log to land in its
// directory. The name and mode are set before openRunLog() is called.
void openLog() {
  Options.Log = LogOverwrite;
  std::snprintf(Options.Logfile.data(), Options.Logfile.size(), "%s", "strip.log");
  openRunLog();
}

// Replaces the list through its count: an empty list sets the count to 0 and leaves the old texts
// in their slots. An entry longer than its slot is cut by snprintf. The caller must not pass more
// entries than KeepList has slots.
void setKeepList(const std::vector<std::string>& entries) {
  Options.KeepCount = static_cast<int>(entries.size());
  for (std::size_t k = 0; k < entries.size(); ++k)
    std::snprintf(Options.KeepList[k].data(), Options.KeepList[k].size(), "%s", entries[k].c_str());
}

// For tests that don't care about line ends: the builder ends each line with 0xE3 and fills the
// last block.
MessageSpec bodyOf(const std::vector<std::string>& lines) {
  MessageSpec m;
  m.lines = lines;
  return m;
}
// For tests that choose the line ends themselves. The bytes are stored as given, with spaces added
// up to the end of the last block.
MessageSpec rawBodyOf(const std::string& bytes) {
  MessageSpec m;
  m.rawBody = bytes;
  return m;
}

struct StripRun {
  // Stays -1 when the strip returned normally. Another value means the run ended itself, and
  // strip() then leaves out its count checks.
  int exitCode = -1;
  std::string console;
  std::string written;  // MESSAGES.NEW: everything written for the body
  // What stripInternetHeaders() returned: the bytes written that are not counted in
  // passState.bodyByteCount. The two together give the size of `written`.
  std::int32_t remainder = 0;
  std::string storedBody;
  std::string log;  // the run log, when one was opened
};

class HeaderStripTest : public ::testing::Test {
 protected:
  // Options and passState are global, so each test starts by resetting them. The log mode and the
  // user name are set after resetOptions(), which would otherwise undo them. Nothing is reset
  // between two strips in the same test, so an option set for one case holds for the next.
  void SetUp() override {
    resetOptions();
    Options.Log = LogNone;
    testing_support::setUserName("THE USER");
    resetPassState();
  }

  // Strips the message's body after `before` (an alias marker line) was
  // written, and checks what every strip must hold: the counts add up to
  // the bytes written, and the input stands exactly at the message's end.
  StripRun strip(const MessageSpec& message, bool withLog = false, const std::string& before = "") {
    MessageFiles files(message);
    if (withLog) openLog();
    StripRun run;
    // The marker is written and counted here as the pass would have done it, because the strip
    // looks at what the body already has when it decides on a separator line. A run that ends the
    // program comes back as an exit code instead of ending the test.
    auto result = testing_support::runInProcess([&] {
      writeOut(before.data(), before.size());
      passState.bodyByteCount = static_cast<std::int32_t>(before.size());
      run.remainder = stripInternetHeaders(FirstHeader, files.blockCount);
    });
    run.exitCode = result.exitCode;
    run.console = result.console;
    run.written = files.written();
    run.storedBody = files.storedBody;
    // Closes the log before it is read, so that its last lines are in the file. This has to happen
    // while `files` still holds the directory.
    closeRunLog();
    if (withLog) run.log = files.read("strip.log");
    if (run.exitCode == -1) {
      // The remainder is at least 1 even when no text is left after the headers, because the strip
      // then writes one line end of its own.
      EXPECT_GE(run.remainder, 1);
      EXPECT_EQ(static_cast<std::size_t>(passState.bodyByteCount) + static_cast<std::size_t>(run.remainder),
                run.written.size());
      EXPECT_EQ(passState.input.tell(), files.messageEnd());
    }
    return run;
  }

  // Detection only looks: the input must be back at the body's first byte afterwards, whatever the
  // answer, since the strip or the plain copy reads the body from there.
  bool detect(const std::string& firstLine) {
    MessageFiles files(bodyOf({firstLine, "Body"}));
    bool found = detectInternetHeaders(FirstHeader, files.blockCount);
    EXPECT_EQ(passState.input.tell(), FirstBody) << firstLine;
    return found;
  }
};

// What the body holds from the first occurrence of the text on.
std::string storedFrom(const StripRun& run, const std::string& text) {
  // Takes the first occurrence, so the text must not also appear in an earlier line. The result
  // includes the fill of the last block. A text that isn't found is reported and gives an empty
  // string, because substr() would throw on npos.
  std::size_t at = run.storedBody.find(text);
  EXPECT_NE(at, std::string::npos) << text;
  return at == std::string::npos ? std::string() : run.storedBody.substr(at);
}

// Needs no fixture: the answer depends on the two arguments alone.
TEST(LooksLikeAddress, GivesTheFlagsOfEachText) {
  struct Case {
    const char* text;
    bool skipSpaces;
    unsigned flags;
  };
  const Case cases[] = {
      {"user@example.com", false, 3},
      {"<user@example.com>", false, 3},
      {"<user@example.com", false, 2},
      {"<word.word>", false, 1},
      {"<word.word", false, 0},
      {"word!word", false, 4},
      {"Hello", false, 0},
      {"Thanks.", false, 1},
      {"word word", false, 0},
      {"", false, 0},
      {"...", false, 0},
      {"a@b> <c@d>", false, 2},
      {"a.b> <c", false, 0},  // angle mode from "> <" keeps only the '@' flag
      {"<a> <b>", false, 0},  // "> <" counts only outside angle mode
      {"<a.b> <c", false, 1},
      {" <a@b>", false, 2},   // one space before '<' is passed over
      {"  <a@b>", false, 0},
      {" a@b", false, 0},
      {"   a@b", true, 2},
      {"      ", true, 0},
      {"@host.example", false, 1},  // a leading delimiter sets no flag
      {",a!b", false, 4},
      {"!a", false, 0},
      {"a@@b", false, 0},
      {"a@b,c.d", false, 3},
      {"A-9$z@x.y", false, 3},
      {"a_b@c", false, 0},
      {"a%b@c", false, 0},
      {"a+b@c", false, 0},
      {"caf\xE9@x", false, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(looksLikeAddress(c.text, c.skipSpaces), c.flags) << '"' << c.text << '"';
}

// Each row is tried at its limit and one byte over it. The limit counts the whole line with its
// prefix: "From: a@bc" has 10 bytes and fails, "From: a@bcd" has 11 and passes.
TEST_F(HeaderStripTest, FirstLineRowsApplyOnlyPastTheirLengthLimits) {
  struct Row {
    std::string prefix;
    std::size_t longerThan;
    bool addressTest;
  };
  const Row rows[] = {
      {"From: ", 10, true},   {"Sender: ", 10, true},     {"Newsgroups: ", 16, true},
      {"Path: ", 10, true},   {"Message-ID: ", 16, false}, {"Received: ", 20, false},
      {"Xref: ", 10, false},  {"From ", 10, true},         {"To: ", 10, true},
  };
  for (const Row& row : rows) {
    // The '@' is the second byte, so that even the shortest piece used still contains it. "Sender:
    // " leaves room for only two bytes at its limit.
    std::string filler = row.addressTest ? "a@bcdefghijklmnopqrstuvwxyz" : "xxxxxxxxxxxxxxxxxxxxxxxx";
    std::string atLimit = row.prefix + filler.substr(0, row.longerThan - row.prefix.size());
    EXPECT_FALSE(detect(atLimit)) << atLimit;
    EXPECT_TRUE(detect(atLimit + filler[atLimit.size() - row.prefix.size()])) << atLimit << '+';
    if (row.addressTest) {
      // These lines are well over their length limits, so only the address test can turn them
      // down: the space after the first "Word" ends it with no flag.
      EXPECT_FALSE(detect(row.prefix + "Word Word xxxxxxxxxx")) << row.prefix;
    }
  }
}

TEST_F(HeaderStripTest, FirstLineTestCases) {
  struct Case {
    std::string line;
    bool found;
  };
  // Prefixes are compared with their case and their space, so "FROM: " and "Received:from" don't
  // count. In the last two cases 252 spaces put the address at the 257th byte, just out of reach,
  // while 200 spaces leave it inside the first 256 although the line itself is longer.
  const Case cases[] = {
      {"@", true},
      {"@anything at all", true},
      {"From: user@example.com", true},
      {"From: Word Word <user@example.com>", false},
      {"From word@word Mon Jan  2 10:00:00 1995", true},
      {"from: user@example.com", false},
      {"FROM: user@example.com", false},
      {"Received:from somewhere by elsewhere", false},
      {"Hello there, how are you?", false},
      {"", false},
      // Only the first 256 bytes are looked at.
      {"To: " + std::string(252, ' ') + "a@b.c", false},
      {"To: " + std::string(200, ' ') + "a@b.c" + std::string(100, ' '), true},
  };
  for (const Case& c : cases) EXPECT_EQ(detect(c.line), c.found) << c.line.substr(0, 60);
}

// The first line ends at LF as at 0xE3; the test reads no further.
TEST_F(HeaderStripTest, FirstLineEndsAtLf) {
  struct Case {
    std::string body;
    bool found;
  };
  const Case cases[] = {
      {"From: a@b.example\nPath: x!y\n", true},
      {"From: a@b.example\r\n", true},
      {"Received: from a.example by b.example\r\nText\r\n", true},
      {"Received: by x\nmore than twenty bytes of text\n", false},
      {"To: a@b.c\nand more text after it\n", false},
      {"Hello\nFrom: a@b.example\n", false},
      {"@MSGID: 1\nText\n", true},
  };
  for (const Case& c : cases) {
    MessageFiles files(rawBodyOf(c.body));
    EXPECT_EQ(detectInternetHeaders(FirstHeader, files.blockCount), c.found) << c.body;
    EXPECT_EQ(passState.input.tell(), FirstBody) << c.body;
  }
}

TEST_F(HeaderStripTest, DetectionGoesBackToTheBodyAfterAPeekedByte) {
  MessageFiles files(bodyOf({"Received: from a.example by b.example", "Body"}));
  // The caller may have looked at the first byte already. Detection must then neither lose that
  // byte nor start one too far on, which the final readByte() confirms by giving 'R' again.
  EXPECT_EQ(passState.input.peekByte(), 'R');
  EXPECT_TRUE(detectInternetHeaders(FirstHeader, files.blockCount));
  EXPECT_EQ(passState.input.tell(), FirstBody);
  EXPECT_EQ(passState.input.readByte(), 'R');
}

TEST_F(HeaderStripTest, DetectionReadsNothingOfTheNextMessage) {
  // Four bytes and 124 spaces fill the only body block, with no line end. The line is long enough
  // for its row and fails just for want of an address; the next header's number field would supply
  // one.
  MessageFiles files(rawBodyOf("To: " + std::string(124, ' ')));
  EXPECT_FALSE(detectInternetHeaders(FirstHeader, files.blockCount));
  EXPECT_EQ(passState.input.tell(), FirstBody);
  // Read on into the next header, the same line would pass.
  EXPECT_TRUE(detectInternetHeaders(FirstHeader, files.blockCount + 1));
}

TEST_F(HeaderStripTest, ReadBodyLineStopsAtTheMessageEnd) {
  MessageFiles files(rawBodyOf(std::string(128, 'x')));
  // The unread bytes of the body. readBodyLine() takes off what it consumes, line ends and dropped
  // tails included, so the callers know where the message stops.
  std::int32_t left = 128;
  EXPECT_EQ(readBodyLine(true, left, Charset::Cp437).length, 128);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(std::string(LineBuffer.data()), std::string(128, 'x'));
  EXPECT_EQ(passState.input.tell(), FirstBody + 128);
  // With nothing left the call gives an empty line, clears the buffer and doesn't touch the input,
  // which here stands at the next message's header.
  EXPECT_EQ(readBodyLine(true, left, Charset::Cp437).length, 0);
  EXPECT_EQ(LineBuffer[0], '\0');
  EXPECT_EQ(passState.input.tell(), FirstBody + 128);
}

TEST_F(HeaderStripTest, ReadBodyLineCutsLongLines) {
  std::string longLine(300, 'w');
  // The line takes 301 bytes with its 0xE3. Without skipTail 256 are consumed and the other 45
  // wait for the next call; with it the line is consumed to its end and the next call gives
  // "next".
  for (bool skipTail : {false, true}) {
    MessageFiles files(bodyOf({longLine, "next"}));
    std::int32_t left = files.blockCount * 128 - 128;
    const std::int32_t start = left;
    EXPECT_EQ(readBodyLine(skipTail, left, Charset::Cp437).length, 256);
    EXPECT_EQ(std::string(LineBuffer.data()), std::string(256, 'w'));
    EXPECT_EQ(start - left, skipTail ? 301 : 256);
    EXPECT_EQ(passState.input.tell(), FirstBody + (skipTail ? 301 : 256));
    if (skipTail) {
      EXPECT_EQ(readBodyLine(true, left, Charset::Cp437).length, 4);
      EXPECT_STREQ(LineBuffer.data(), "next");
    }
  }
  // A line of exactly 256 bytes loses only its 0xE3.
  MessageFiles files(bodyOf({std::string(256, 'v'), "next"}));
  // The buffer is full before the 0xE3 is seen. If that byte stayed in the input, the second call
  // would return an empty line instead of "next".
  std::int32_t left = files.blockCount * 128 - 128;
  EXPECT_EQ(readBodyLine(true, left, Charset::Cp437).length, 256);
  EXPECT_EQ(readBodyLine(true, left, Charset::Cp437).length, 4);
  EXPECT_STREQ(LineBuffer.data(), "next");
}

// The header promises more blocks than the file holds, and no second message follows whose bytes
// could stand in for them. The shortage is met in three places: among the header lines, in the
// copy of the remaining body, and during detection.
TEST_F(HeaderStripTest, TruncatedFileEndsTheRunAsInvalidData) {
  struct Case {
    const char* what;
    MessageSpec message;
  };
  MessageSpec inHeaders = bodyOf({"Path: a!b", "Path: c!d"});
  // Four blocks with the header mean three body blocks promised, but only one is stored.
  inHeaders.blockCount = 4;
  inHeaders.bodyBlocks = 1;
  MessageSpec inRest = bodyOf({"Path: a!b", "", "Text"});
  inRest.blockCount = 4;
  inRest.bodyBlocks = 2;
  for (const Case& c : {Case{"header section", inHeaders}, Case{"rest of body", inRest}}) {
    MessageFiles files(c.message, false);
    auto result = testing_support::runInProcess([&] { stripInternetHeaders(FirstHeader, files.blockCount); });
    EXPECT_EQ(result.exitCode, 1) << c.what;
    EXPECT_EQ(result.console, InvalidData) << c.what;
  }
  // Detection looks at up to 256 bytes of the first line. Three blocks promise those 256 bytes,
  // the file has 128 of them, and no line end stops the reading earlier.
  MessageSpec firstLine = rawBodyOf(std::string(128, 'x'));
  firstLine.blockCount = 3;
  MessageFiles files(firstLine, false);
  auto result = testing_support::runInProcess([&] { detectInternetHeaders(FirstHeader, files.blockCount); });
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.console, InvalidData);
}

TEST_F(HeaderStripTest, HeaderLineTest) {
  struct Case {
    std::string line;
    bool header;
  };
  // The strings with zero bytes are given their lengths, because a std::string made from the bare
  // literal would stop at the first zero.
  const Case cases[] = {
      {"\xFF" "plain words", true},
      {"a colon: inside", true},
      {"ends with a colon:", true},
      {" id 4711", true},
      {" ID 4711", false},
      {"id 4711", false},
      {"user@example.com", true},
      {"Thanks.", true},
      {"Hello", false},
      {"word word", false},
      {"! <a@b>", true},  // only through the rule for a leading '!'
      {"!Hello", false},
      {"  <a@b>", false},
      // The tests see a line up to its first zero byte; the line is written whole.
      {std::string("Hello\0: x", 9), false},
      {std::string("\0a colon: inside", 17), false},
      {std::string("a colon:\0 inside", 17), true},
  };
  for (const Case& c : cases) {
    StripRun run = strip(bodyOf({c.line, "Text"}));
    // A header line is dropped and "Text" ends the section in its place. A line that isn't one
    // ends the section itself and is written with its line end.
    std::string expected = (c.header ? "" : c.line + E3) + storedFrom(run, "Text");
    EXPECT_EQ(run.written, expected) << c.line;
  }
}

TEST_F(HeaderStripTest, KeptLinesComeInKeepListOrderFirstEntryWins) {
  // Entries match as beginnings of lines. "Subject: s" fits both "Subj" and "Subject:" and goes to
  // the earlier one, which puts it before the From line although that entry stands before
  // "Subject:". The order of the lines in the message plays no part.
  setKeepList({"X-A:", "Subj", "From:", "Subject:"});
  StripRun run = strip(bodyOf({"Subject: s", "FROM: f@x", "Path: a!b", "X-A: 1", "", "Text"}));
  std::string head = std::string() + Mark + "X-A: 1" + E3 + Mark + "Subject: s" + E3 + Mark + "FROM: f@x" + E3 + E3;
  EXPECT_EQ(run.written, head + storedFrom(run, "Text"));
}

TEST_F(HeaderStripTest, LastOfSeveralMatchingLinesIsKept) {
  // Each entry has room for one line, so a later match replaces the earlier one.
  setKeepList({"From:"});
  StripRun run = strip(bodyOf({"From: first@x", "Path: a!b", "From: second@x", "", "Text"}));
  EXPECT_EQ(run.written, std::string() + Mark + "From: second@x" + E3 + E3 + storedFrom(run, "Text"));
}

TEST_F(HeaderStripTest, MarkedLineIsMatchedFromItsSecondByteAndKeepsTheMarker) {
  setKeepList({"Subject:"});
  // A Highlight of 0 means no marker byte at all, not a zero byte in the output. The line's own
  // 0xFF is skipped for matching but still written.
  for (unsigned char highlight : {0xAF, 0x00}) {
    Options.Highlight = highlight;
    StripRun run = strip(bodyOf({"\xFFSubject: x", "\xFFOther: y", "", "Text"}));
    std::string prefix = highlight ? std::string(1, Mark) : std::string();
    EXPECT_EQ(run.written, prefix + "\xFFSubject: x" + E3 + E3 + storedFrom(run, "Text"));
  }
}

TEST_F(HeaderStripTest, KeepMatchIgnoresCaseButNotALeadingSpace) {
  setKeepList({"Subject:", "X-Mailer: Foo"});
  // Two near misses are discarded: a space before the name, and a line that is only the beginning
  // of its entry, "X-Mailer:" against "X-Mailer: Foo". The log shows the first with two spaces,
  // one of them the line's own.
  StripRun run = strip(bodyOf({" Subject: x", "SUBJECT: y", "X-Mailer:", "", "Text"}), true);
  EXPECT_EQ(run.written, std::string() + Mark + "SUBJECT: y" + E3 + E3 + storedFrom(run, "Text"));
  EXPECT_NE(run.log.find("Discard:  Subject: x\r\nDiscard: X-Mailer:\r\n"), std::string::npos) << run.log;
  EXPECT_EQ(run.log.find("Discard: SUBJECT"), std::string::npos);
}

TEST_F(HeaderStripTest, DiscardedLinesAreLoggedInOrder) {
  setKeepList({"From:"});
  StripRun run = strip(bodyOf({"Path: a!b", "From: me@x", "Received: by x", "\xFFX-Gate: y", "", "Text"}), true);
  EXPECT_NE(run.log.find("Discard: Path: a!b\r\nDiscard: Received: by x\r\nDiscard: \xFFX-Gate: y\r\n"),
            std::string::npos)
      << run.log;
  EXPECT_EQ(run.log.find("Discard: From"), std::string::npos);
}

TEST_F(HeaderStripTest, WithoutKeptLinesTheBodyStartsWithItsText) {
  // The first text line ends the section and loses its trailing spaces, and the empty line after
  // it is dropped. What follows is copied as stored, so "more  " keeps its spaces. With nothing
  // written before and nothing kept, no separator line is added.
  StripRun run = strip(bodyOf({"Path: a!b", "Text line   ", "", "more  "}));
  EXPECT_EQ(run.written, std::string("Text line") + E3 + storedFrom(run, "more  "));
  // Nine bytes of "Text line" and its line end. The rest of the body is in the remainder.
  EXPECT_EQ(passState.bodyByteCount, 10);
}

TEST_F(HeaderStripTest, RestOfALongBodyIsCopiedUnchanged) {
  // The three empty lines are dropped together. The text then starts in the middle of a block and
  // runs over several more, so the copy has to get both the part block and the full ones right.
  std::vector<std::string> lines = {"From: a@b.example", "Path: x!y", "", "", ""};
  for (int i = 0; i < 40; ++i) lines.push_back("Line " + std::to_string(i) + " of the text  ");
  StripRun run = strip(bodyOf(lines));
  EXPECT_EQ(run.written, storedFrom(run, "Line 0 "));
  // The strip wrote nothing of its own here; the whole text belongs to the remainder.
  EXPECT_EQ(passState.bodyByteCount, 0);
  EXPECT_GT(run.storedBody.size(), 3u * 128);
}

TEST_F(HeaderStripTest, ContinuedFromRule) {
  struct Case {
    std::string line;
    bool ends;
  };
  // The phrase is looked for only at the first capital 'C' of the line, and from there its case
  // doesn't matter. When it is found, the line is written with its trailing spaces and an added
  // empty line, and "Path: x!y" after it counts as text.
  const Case cases[] = {
      {"X-Ref: Continued from part 1  ", true},
      {"X-Ref: CONTINUED FROM x", true},
      {"X-Comment: Continued from x", false},  // its first capital C begins "Comment"
      {"x-ref: continued from x", false},      // no capital C at all
  };
  setKeepList({"From:"});
  for (const Case& c : cases) {
    StripRun run = strip(bodyOf({"From: a@b", c.line, "Path: x!y", "", "Text"}));
    std::string head = std::string() + Mark + "From: a@b" + E3 + E3;
    std::string expected = c.ends ? head + c.line + E3 + E3 + storedFrom(run, "Path: x!y")
                                  : head + storedFrom(run, "Text");
    EXPECT_EQ(run.written, expected) << c.line;
  }
}

TEST_F(HeaderStripTest, SeparatorFollowsAnAliasMarkerLine) {
  const std::string marker =
      std::string("*****  MSGSIEVE ALIAS  *****  Originally addressed to OLD NAME                 ") + E3 + E3;
  // With a marker line above and no kept lines, one empty line keeps the marker apart from the
  // text. It is counted, hence the marker's size plus 1. When lines are kept, they follow the
  // marker directly and the empty line comes after them.
  StripRun plain = strip(bodyOf({"Path: a!b", "", "Text"}), false, marker);
  EXPECT_EQ(plain.written, marker + E3 + storedFrom(plain, "Text"));
  EXPECT_EQ(passState.bodyByteCount, static_cast<std::int32_t>(marker.size()) + 1);

  setKeepList({"From:"});
  StripRun kept = strip(bodyOf({"From: a@b", "", "Text"}), false, marker);
  EXPECT_EQ(kept.written, marker + Mark + "From: a@b" + E3 + E3 + storedFrom(kept, "Text"));

  // The separator ends as the body's first line does; the marker line is
  // the pass's own.
  StripRun lf = strip(rawBodyOf("Path: a!b\n\nText\n"), false, marker);
  EXPECT_EQ(lf.written, marker + "\n" + storedFrom(lf, "Text"));
}

TEST_F(HeaderStripTest, BodiesThatEndInsideOrJustAfterTheHeaderSection) {
  struct Case {
    const char* what;
    std::string body;  // exactly one block
    std::string written;
  };
  // Twelve bytes with the line end, which is why 12 is taken off the block size in the cases
  // below.
  const std::string from = std::string("From: a@b.c") + E3;
  const std::string keptFrom = std::string() + Mark + "From: a@b.c" + E3 + E3;
  // Nothing but line ends is left after the headers, so the strip adds one line end as the
  // remainder. In the first case the kept line with its marker and two line ends makes 14 bytes in
  // bodyByteCount, and the remainder is 1, which gives 15 written.
  const Case cases[] = {
      {"last line end on the block end", from + "Path: " + std::string(128 - 12 - 7, 'x') + E3, keptFrom + E3},
      {"header line runs into the end", from + "X-Long: " + std::string(128 - 12 - 8, 'y'), keptFrom + E3},
      {"only line ends after the section", from + E3 + std::string(128 - 13, E3), keptFrom + E3},
      {"nothing kept, only line ends", std::string("Path: a!b") + E3 + std::string(118, E3), std::string(1, E3)},
  };
  setKeepList({"From:"});
  for (const Case& c : cases) {
    ASSERT_EQ(c.body.size(), 128u) << c.what;
    StripRun run = strip(rawBodyOf(c.body));
    EXPECT_EQ(run.written, c.written) << c.what;
    EXPECT_EQ(run.remainder, 1) << c.what;
  }
}

// What goes to a slot or to the log is cut at 256 bytes; a line written
// (the one that ends the header section, the "Continued from " line) is
// written whole.
TEST_F(HeaderStripTest, HeaderLinesOver256BytesAreCutWrittenLinesAreWhole) {
  const std::string tail(44, 'z');
  setKeepList({"X-Long:"});
  // "X-Long: " and 248 letters make exactly 256 bytes, so the 44 bytes of the tail are what the
  // cut removes.
  StripRun kept = strip(bodyOf({"X-Long: " + std::string(248, 'k') + tail, "Path: a!b", "", "Text"}));
  EXPECT_EQ(kept.written, std::string(1, Mark) + "X-Long: " + std::string(248, 'k') + E3 + E3 + storedFrom(kept, "Text"));

  // Emptied so that the next long line is discarded and logged instead of kept.
  setKeepList({});
  StripRun logged = strip(bodyOf({"X-Other: " + std::string(247, 'd') + tail, "", "Text"}), true);
  EXPECT_NE(logged.log.find("Discard: X-Other: " + std::string(247, 'd') + "\r\n"), std::string::npos);
  EXPECT_EQ(logged.written, storedFrom(logged, "Text"));

  StripRun text = strip(bodyOf({"Path: a!b", std::string(256, 'w') + tail + "   ", "Text"}));
  EXPECT_EQ(text.written, std::string(256, 'w') + tail + E3 + storedFrom(text, "Text"));

  // Spaces across the 256th byte are trailing only when nothing follows.
  const std::string spaced = std::string(250, 'w') + std::string(10, ' ') + "end";
  // The first 256 bytes end in six spaces. Here "end" follows, so they belong to the text and must
  // be written; in the next case only spaces follow and they are dropped. The strip can't decide
  // this before it has seen the rest of the line.
  StripRun inner = strip(bodyOf({"Path: a!b", spaced + std::string(20, ' '), "Text"}));
  EXPECT_EQ(inner.written, spaced + E3 + storedFrom(inner, "Text"));
  StripRun blanks = strip(bodyOf({"Path: a!b", std::string(250, 'w') + std::string(60, ' '), "Text"}));
  EXPECT_EQ(blanks.written, std::string(250, 'w') + E3 + storedFrom(blanks, "Text"));

  // The opening has 22 bytes, so with 234 letters the first 256 bytes end just before the tail.
  // Unlike a text line, this one also keeps its trailing spaces.
  const std::string continued = "X-Ref: Continued from " + std::string(234, 'c');
  StripRun cont = strip(bodyOf({"Path: a!b", continued + tail + "  ", "Text"}));
  EXPECT_EQ(cont.written, continued + tail + "  " + E3 + E3 + storedFrom(cont, "Text"));
}

// The "Discard: " lines of a run log, in order.
std::string discardLines(const std::string& log) {
  // Leaves out the log's other lines, so that a case can compare the discarded ones exactly, order
  // and number included.
  std::string lines;
  for (std::size_t at = log.find("Discard: "); at != std::string::npos; at = log.find("Discard: ", at + 1)) {
    std::size_t end = log.find("\r\n", at);
    lines += log.substr(at, end + 2 - at);
  }
  return lines;
}

// Bodies as today's boards write them: kludge lines at the top, LF or CR LF
// line ends, UTF-8 text, long unwrapped first lines; and gateway mail as it
// always came. Each with the exact bytes written for the body and the lines
// logged as discarded.
TEST_F(HeaderStripTest, KludgeLinesAndLineEndsOfTodaysBoards) {
  setKeepList({"From:", "Subject:"});
  // Lines that open many of the cases below. They are discarded and logged, but don't make the
  // lines after them headers.
  const std::string kludges = std::string("@MSGID: <5fe1.general@bbs.example>") + E3 + "@TZ: c1e0" + E3;
  const std::string kludgesLogged = "Discard: @MSGID: <5fe1.general@bbs.example>\r\nDiscard: @TZ: c1e0\r\n";
  const std::string utf8 = "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln";  // "Grüße aus Köln"
  // Longer than the 256 bytes that readBodyLine() returns at once, so the text must come through
  // although its first line doesn't fit the buffer.
  const std::string paragraph = [] {
    std::string text;
    while (text.size() < 400) text += "an unwrapped paragraph goes on ";
    return text.substr(0, 400);
  }();
  // Has no line end, because each case adds the kind it tests.
  const std::string kept = std::string(1, Mark) + "From: a@b.example";
  std::string hold64, hold64Logged;  // a block of 64 field lines
  for (int i = 0; i < 64; ++i) {
    hold64 += "X-Line-" + std::to_string(i) + ": v" + E3;
    hold64Logged += "Discard: X-Line-" + std::to_string(i) + ": v\r\n";
  }
  // Kludges and one field line that fill the block: the message ends
  // without an empty line.
  const std::string toTheEnd = "Re: " + std::string(128 - kludges.size() - 5, 'x') + E3;
  struct Case {
    const char* what;
    std::string body;
    std::string written;  // then, when `fill`, the spaces that fill the stored body's last block
    std::string discarded;
    // False where nothing is left after the headers: the fill spaces are then not copied, and a
    // single line end stands in for the body.
    bool fill = true;
  };
  // After kludge lines, field-like lines are headers if an empty line closes their block; a line
  // of spaces doesn't close it. If text or the message's end comes first, they stay as text. This
  // looks ahead over 64 lines at most: a block of 65 is read as ordinary headers, where even
  // "Thanks." is discarded for its period. Added line ends follow the kind that ended the body's
  // first line.
  const std::vector<Case> cases = {
      {"kludges, then an attribution line", kludges + "On 12/24/26, you wrote:" + E3 + "> Merry Christmas" + E3 + E3 +
           "Thanks, same to you!" + E3,
       std::string("On 12/24/26, you wrote:") + E3 + "> Merry Christmas" + E3 + E3 + "Thanks, same to you!" + E3,
       kludgesLogged},
      {"kludges, then a one-word line with a period", kludges + "Thanks." + E3 + "Bob" + E3,
       std::string("Thanks.") + E3 + "Bob" + E3, kludgesLogged},
      {"kludges, then a quoted line with a colon", kludges + "> Re: the meeting: noon" + E3 + "Fine by me." + E3,
       std::string("> Re: the meeting: noon") + E3 + "Fine by me." + E3, kludgesLogged},
      {"kludges, then text lines that look like fields",
       kludges + "Re: lunch" + E3 + "Note:bring it" + E3 + "Meet at noon: bring the modem." + E3,
       std::string("Re: lunch") + E3 + "Note:bring it" + E3 + "Meet at noon: bring the modem." + E3, kludgesLogged},
      {"kludges, then a 400-byte first line", kludges + paragraph + "  " + E3 + "Second line" + E3,
       paragraph + "  " + E3 + "Second line" + E3, kludgesLogged},
      {"kludges, then a real header block and text",
       std::string("@VIA: gate.example") + E3 + "From: a@b.example" + E3 + "Path: news!gate" + E3 + "Subject: Hi" + E3 +
           E3 + "Text" + E3,
       kept + E3 + Mark + "Subject: Hi" + E3 + E3 + "Text" + E3,
       "Discard: @VIA: gate.example\r\nDiscard: Path: news!gate\r\n"},
      {"kludges, then a header block closed by an empty line",
       kludges + "Subject: Hi" + E3 + "X-Mailer: y" + E3 + "\tfolded on" + E3 + "\xFFX-Gate: z" + E3 + E3 + "Text" + E3,
       std::string(1, Mark) + "Subject: Hi" + E3 + E3 + "Text" + E3,
       kludgesLogged + "Discard: X-Mailer: y\r\nDiscard: \tfolded on\r\nDiscard: \xFFX-Gate: z\r\n"},
      {"kludges, then field-like lines up to the message's end", kludges + "Re: lunch" + E3,
       std::string("Re: lunch") + E3, kludgesLogged},
      {"kludges, then an empty line", kludges + E3 + "Re: lunch" + E3 + "Text" + E3,
       std::string("Re: lunch") + E3 + "Text" + E3, kludgesLogged},
      {"kludges, then a line of spaces", kludges + "   " + E3 + "Re: lunch" + E3 + E3 + "Text" + E3,
       std::string("Re: lunch") + E3 + E3 + "Text" + E3, kludgesLogged},
      {"kludges, a blank line inside the block", kludges + "Re: lunch" + E3 + "  " + E3 + E3 + "Text" + E3,
       std::string("Re: lunch") + E3 + "  " + E3 + E3 + "Text" + E3, kludgesLogged},
      {"kludges, then a field line to the message's very end", kludges + toTheEnd, toTheEnd, kludgesLogged},
      {"kludges, a block of 64 lines closed", kludges + hold64 + E3 + "Text" + E3, std::string("Text") + E3,
       kludgesLogged + hold64Logged},
      {"kludges, 64 field-like lines, then text", kludges + hold64 + "Text" + E3, hold64 + "Text" + E3,
       kludgesLogged},
      {"kludges, a block of 65 lines is read as headers", kludges + hold64 + "X-Line-64: v" + E3 + "Thanks." + E3 +
           "Text" + E3,
       std::string("Text") + E3,
       kludgesLogged + hold64Logged + "Discard: X-Line-64: v\r\nDiscard: Thanks.\r\n"},
      {"a UTF-8 body with LF ends after kludges", "@MSGID: 1\n@TZ: c1e0\n" + utf8 + "\nZweite Zeile\nDritte\n",
       utf8 + "\nZweite Zeile\nDritte\n", "Discard: @MSGID: 1\r\nDiscard: @TZ: c1e0\r\n"},
      {"a UTF-8 body with LF ends and an Internet header block",
       "From: a@b.example\nPath: news!gate\nSubject: " + utf8 + "\n\n" + utf8 + "\n",
       kept + "\n" + Mark + "Subject: " + utf8 + "\n\n" + utf8 + "\n", "Discard: Path: news!gate\r\n"},
      {"plain gateway mail", std::string("From: a@b.example") + E3 + "Path: news!gate" + E3 + E3 + "Text" + E3,
       kept + E3 + E3 + "Text" + E3, "Discard: Path: news!gate\r\n"},
      {"a body with CR LF ends",
       "From: a@b.example\r\nPath: news!gate\r\nSubject: Hi\r\n\r\n\r\nText  \r\nMore\r\n",
       kept + "\r\n" + Mark + "Subject: Hi\r\n\r\nText  \r\nMore\r\n", "Discard: Path: news!gate\r\n"},
      {"CR LF, the first text line ends the section", "From: a@b.example\r\nFirst text  \r\n\r\nMore\r\n",
       kept + "\r\n\r\nFirst text\r\nMore\r\n", ""},
      {"CR LF, kludges, then text", "@MSGID: 1\r\n" + utf8 + "\r\n", utf8 + "\r\n", "Discard: @MSGID: 1\r\n"},
      {"kept lines take the first line's end", std::string("From: a@b.example") + E3 + "Path: x!y\nSubject: Hi\n" +
           E3 + "Text\n",
       kept + E3 + Mark + "Subject: Hi" + E3 + E3 + "Text\n", "Discard: Path: x!y\r\n"},
      {"LF, nothing after the headers", "From: a@b.example\nPath: x!y\n", kept + "\n\n\n", "Discard: Path: x!y\r\n",
       false},
      {"a CR alone ends no line", std::string("Path: x!y") + E3 + "Text\rmore" + E3, std::string("Text\rmore") + E3,
       "Discard: Path: x!y\r\n"},
      {"LF right after 256 bytes", std::string("Path: x!y") + E3 + std::string(256, 'w') + "\nText\n",
       std::string(256, 'w') + "\nText\n", "Discard: Path: x!y\r\n"},
      {"CR LF around the 256th byte", std::string("Path: x!y") + E3 + std::string(255, 'w') + "\r\n" +
           std::string(256, 'v') + "\r\n",
       std::string(255, 'w') + "\r\n" + std::string(256, 'v') + "\r\n", "Discard: Path: x!y\r\n"},
      {"CR LF after a first text line of 300 bytes", std::string("Path: x!y") + E3 + std::string(300, 'w') + "   \r\n" +
           "Text\r\n",
       std::string(300, 'w') + "\r\nText\r\n", "Discard: Path: x!y\r\n"},
  };
  for (const Case& c : cases) {
    StripRun run = strip(rawBodyOf(c.body), true);
    // The stored body is the case's bytes plus the fill, so cutting off the case's size leaves the
    // fill, which is empty when the bytes end on a block. The assertion after it makes sure that
    // it holds spaces only.
    const std::string fill = c.fill ? run.storedBody.substr(c.body.size()) : "";
    ASSERT_EQ(fill.find_first_not_of(' '), std::string::npos) << c.what;
    EXPECT_EQ(run.written, c.written + fill) << c.what;
    EXPECT_EQ(discardLines(run.log), c.discarded) << c.what;
  }
}

// "@", a name of capital letters, digits and '-' beginning with a letter,
// and ':' at once: only such a line is a kludge line. A body that begins
// with any other line is stripped as always.
TEST_F(HeaderStripTest, WhatMakesAKludgeLine) {
  struct Case {
    std::string first;
    bool kludge;
  };
  // The name needs at least one character, so "@: x" fails, and ':' must follow it at once, so
  // "@MSGID : x" fails too. Nothing need follow the colon, as "@X1:" shows.
  const Case cases[] = {
      {"@MSGID: <1@a.example>", true}, {"@REPLY: <2@b.example>", true}, {"@TZ: c1e0", true},
      {"@VIA: QWKnet", true},          {"@REPLYTO: x", true},           {"@REPLY-TO: x", true},
      {"@X1:", true},                  {"@bob: thanks", false},         {"@MsgId: x", false},
      {"@ MSGID: x", false},           {"@MSGID : x", false},           {"@: x", false},
      {"@1X: y", false},               {"@MSG_ID: x", false},           {"@MSGID x: y", false},
  };
  for (const Case& c : cases) {
    // The first line disappears in both outcomes, since each has a colon that also makes it a
    // header line. "Re: lunch" is what tells them apart: no empty line closes it, so it stays only
    // after a kludge line.
    const std::string body = c.first + E3 + "Re: lunch" + E3 + "Text" + E3;
    StripRun run = strip(rawBodyOf(body));
    // After a kludge line the field-like text line stays; else the header
    // section runs on through it.
    const std::string kept = c.kludge ? std::string("Re: lunch") + E3 + "Text" + E3 : std::string("Text") + E3;
    EXPECT_EQ(run.written, kept + run.storedBody.substr(body.size())) << c.first;
  }
}

// A line ends at 0xE3 or LF, whichever comes first; a CR right before the LF
// belongs to the line end; a line end right after 256 bytes still ends it.
TEST_F(HeaderStripTest, ReadBodyLineEndsAtEitherLineEnd) {
  struct Case {
    const char* what;
    std::string bytes;  // of the body, then the fill
    bool skipTail;
    std::string line;
    LineEnding ending;
    bool cut;
    // Bytes taken from the body, counting the line end and a dropped tail, not just those in the
    // line.
    std::size_t consumed;
  };
  const std::string w255(255, 'w'), w256(256, 'w');
  // With 255 letters the CR is the 256th byte and is taken back once the LF follows: length 255,
  // 257 consumed. After 256 letters a LF is still taken, but a CR LF is not unless the tail is
  // dropped, which consumes 258. `cut` is true there although only the line end lay beyond the
  // buffer.
  const Case cases[] = {
      {"0xE3", "abc\xE3" "d\n", false, "abc", LineEnding::E3, false, 4},
      {"LF", "abc\nd\xE3", false, "abc", LineEnding::Lf, false, 4},
      {"CR LF", "abc\r\nd", false, "abc", LineEnding::CrLf, false, 5},
      {"CR before 0xE3", "abc\r\xE3", false, "abc\r", LineEnding::E3, false, 5},
      {"CR inside", "a\rb\n", false, "a\rb", LineEnding::Lf, false, 4},
      {"empty, LF", "\nx", false, "", LineEnding::Lf, false, 1},
      {"empty, CR LF", "\r\nx", false, "", LineEnding::CrLf, false, 2},
      {"CR LF after 255 bytes", w255 + "\r\nx", false, w255, LineEnding::CrLf, false, 257},
      {"LF after 256 bytes", w256 + "\nx", false, w256, LineEnding::Lf, false, 257},
      {"CR LF after 256 bytes", w256 + "\r\nx", false, w256, LineEnding::None, true, 256},
      {"CR LF after 256 bytes, tail dropped", w256 + "\r\nx", true, w256, LineEnding::CrLf, true, 258},
      {"longer, tail dropped to its 0xE3", w256 + "tail\xE3x", true, w256, LineEnding::E3, true, 261},
  };
  for (const Case& c : cases) {
    MessageFiles files(rawBodyOf(c.bytes));
    std::int32_t left = files.blockCount * 128 - 128;
    const std::int32_t start = left;
    const BodyLine line = readBodyLine(c.skipTail, left, Charset::Cp437);
    EXPECT_EQ(std::string(LineBuffer.data(), static_cast<std::size_t>(line.length)), c.line) << c.what;
    // A full line has its zero byte at index 256, so LineBuffer needs room for 257 bytes.
    EXPECT_EQ(LineBuffer[static_cast<std::size_t>(line.length)], '\0') << c.what;
    EXPECT_EQ(line.ending, c.ending) << c.what;
    EXPECT_EQ(line.cut, c.cut) << c.what;
    EXPECT_EQ(static_cast<std::size_t>(start - left), c.consumed) << c.what;
    EXPECT_EQ(passState.input.tell(), FirstBody + static_cast<long>(c.consumed)) << c.what;
  }
}

TEST_F(HeaderStripTest, StripmineExemptsTheUsersOwnMessages) {
  struct Case {
    int stripmine;
    bool fromUser;  // else to the user
    bool stripped;
  };
  // With neither bit set, mail from or to the user keeps its headers. Each bit gives up that
  // exemption for one direction only, so StripmineFrom still spares messages addressed to the
  // user.
  const Case cases[] = {
      {0, true, false},
      {0, false, false},
      {StripmineFrom, true, true},
      {StripmineFrom, false, false},
      {StripmineTo, true, false},
      {StripmineTo, false, true},
      {StripmineFrom | StripmineTo, true, true},
      {StripmineFrom | StripmineTo, false, true},
  };
  std::uint32_t count = 0;
  for (const Case& c : cases) {
    Options.Stripmine = c.stripmine;
    MessageSpec m;
    (c.fromUser ? m.from : m.to) = "THE USER";
    std::string block = testing_support::headerBlock(m);
    MessageHeader header;
    // The names are read from a header record as it stands in the file, so the built block must be
    // at least as long as MessageHeader.
    std::memcpy(header.data(), block.data(), header.size());
    EXPECT_EQ(noteHeadersFound(namesOf(header)), c.stripped) << c.stripmine << ' ' << c.fromUser;
    // The count goes up for exempt messages too: it tells how many had headers, not how many were
    // stripped.
    EXPECT_EQ(passState.headerMessageCount, ++count);
  }
}

// The user's own messages are known as the other tests know names: case
// ignored, but every other byte counts.
TEST_F(HeaderStripTest, StripmineKnowsTheUserCaseIgnored) {
  // With no bits set, a message from the user is exempt, so the returned value shows directly
  // whether the name was recognised. SetUp() made it "THE USER"; an added period or a second space
  // makes it someone else.
  Options.Stripmine = 0;
  for (auto [name, exempt] : {std::pair{"The User", true}, {"THE USER.", false}, {"THE  USER", false}}) {
    MessageSpec m;
    m.from = name;
    std::string block = testing_support::headerBlock(m);
    MessageHeader header;
    std::memcpy(header.data(), block.data(), header.size());
    EXPECT_EQ(noteHeadersFound(namesOf(header)), !exempt) << name;
  }
}

TEST_F(HeaderStripTest, FindsAndExemptionsAreLogged) {
  // Gives the log its directory; the message itself isn't read.
  MessageFiles files(bodyOf({"Text"}));
  openLog();
  MessageSpec mine;
  mine.to = "THE USER";
  MessageSpec other;
  for (const MessageSpec& m : {mine, other}) {
    std::string block = testing_support::headerBlock(m);
    MessageHeader header;
    std::memcpy(header.data(), block.data(), header.size());
    noteHeadersFound(namesOf(header));
  }
  closeRunLog();
  std::string log = files.read("strip.log");
  // An exempt message logs the find first and the exemption after it, and the other message logs
  // the find alone. One search over the joined lines also proves that nothing comes between them.
  EXPECT_NE(log.find("\n***   Internet Headers Found   ***\r\n"
                     "***   Personal Message - Headers Not Stripped   ***\r\n"
                     "***   Internet Headers Found   ***\r\n"),
            std::string::npos)
      << log;
}

// The list has an entry but no line was kept for it. The flush must then leave out the closing
// empty line as well, or bodies without kept lines would start with a blank one.
TEST_F(HeaderStripTest, FlushWithNothingWrittenWritesNothing) {
  MessageFiles files(bodyOf({"Text"}));
  setKeepList({"From:"});
  flushKeptHeaders(LineEnding::E3);
  EXPECT_EQ(files.written(), "");
  EXPECT_EQ(passState.bodyByteCount, 0);
}

}  // namespace
