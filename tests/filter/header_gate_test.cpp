// The header gate of the message pass and header stripping within whole
// passes over small MESSAGES.DAT images, run in-process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "config/options.h"
#include "config/runlog.h"
#include "filter/pass_state.h"
#include "host/console.h"
#include "support/in_process.h"
#include "support/message_builder.h"
#include "support/packet_texts.h"
#include "support/pass_runner.h"
#include "support/run_program.h"
#include "whole_pass.h"

namespace {

using testing_support::MessagesDat;
using testing_support::MessageSpec;
using testing_support::ReadMessage;

// This byte ends a line of message text in the packet format. The names and bodies here are
// compared as raw bytes, so it is kept as a char and not as a printable character.
constexpr char E3 = '\xE3';
constexpr char FoundLine[] = "***   Internet Headers Found   ***\r\n";

using whole_pass::PassOutcome;
using whole_pass::runPass;
using whole_pass::trimmedBody;

// Every line gets the end byte, the last one too, and an empty string gives a lone end byte: {"a",
// ""} becomes a, 0xE3, 0xE3.
std::string lines(const std::vector<std::string>& text) {
  std::string bytes;
  for (const auto& line : text) bytes += line + E3;
  return bytes;
}

using HeaderGateTest = whole_pass::WholePassTest;

TEST_F(HeaderGateTest, FirstBodyByteDecidesWhetherTheBodyIsExamined) {
  const std::string gateway = lines({"From: user@example.com", "Subject: hi", "", "Text"});
  // The marker byte 0xFF stands before each header line here. The expected results show it kept on
  // the Subject line, while the X-Gate line is dropped whole.
  const std::string marked = lines({"\xFFSubject: hi", "\xFFX-Gate: y", "", "Text"});
  struct Case {
    const char* what;
    unsigned char highlight;
    std::string body;
    bool counted;
    std::string result;  // the body written, fill spaces dropped
  };
  // With Highlight 0 only the body that opens with 0xFF is examined, and its Subject line then
  // gains no byte in front. A body that already opens with the configured highlight byte is left
  // as it is, shown with both 0xAF and 0xB0 so that the rule cannot hang on one value.
  const Case cases[] = {
      {"gateway mail", 0xAF, gateway, true, lines({"\xAFSubject: hi", "", "Text"})},
      {"plain text", 0xAF, lines({"Hello", "Text"}), false, lines({"Hello", "Text"})},
      {"marker byte, no test", 0xAF, marked, true, lines({"\xAF\xFFSubject: hi", "", "Text"})},
      {"marker byte, Highlight 0", 0, marked, true, lines({"\xFFSubject: hi", "", "Text"})},
      {"Highlight 0 examines nothing", 0, gateway, false, gateway},
      {"already highlighted", 0xAF, "\xAF" + gateway, false, "\xAF" + gateway},
      {"other highlight byte", 0xB0, "\xB0" + gateway, false, "\xB0" + gateway},
  };
  for (const Case& c : cases) {
    Options.Highlight = c.highlight;
    MessageSpec m;
    m.rawBody = c.body;
    MessageSpec next;
    next.from = "NEXT ONE";
    // No blank line follows the header here: stripping has to end by itself at the first line that
    // is no header, so that "Next text" stays.
    next.lines = {"From: next@example.com", "Next text"};
    PassOutcome outcome = runPass(MessagesDat().add(m).add(next).bytes());
    ASSERT_EQ(outcome.exitCode, -1) << c.what;
    // Asserted, not expected, because both messages are indexed below.
    ASSERT_EQ(outcome.messages.size(), 2u) << c.what;
    EXPECT_EQ(trimmedBody(outcome.messages[0]), c.result) << c.what;
    // The next message is read whole and examined on its own.
    std::uint32_t nextCounted = c.highlight != 0 ? 1 : 0;
    // The count is that of this pass alone, so it has to start again from zero with each case:
    // "gateway mail" gives 1 + 1 = 2, "marker byte, Highlight 0" gives 1 + 0 = 1.
    EXPECT_EQ(passState.headerMessageCount, (c.counted ? 1u : 0u) + nextCounted) << c.what;
    std::string nextBody = c.highlight ? lines({"Next text"}) : lines({"From: next@example.com", "Next text"});
    EXPECT_EQ(trimmedBody(outcome.messages[1]), nextBody) << c.what;
  }
}

// The first message is a header block with nothing after it. It comes out with a body of one line
// end, and the message behind it must still be found and stripped.
TEST_F(HeaderGateTest, MessageWithoutBodyIsNotExamined) {
  MessageSpec empty;
  empty.blockCount = 1;
  empty.bodyBlocks = 0;
  MessageSpec next;
  next.rawBody = "\xFF" + lines({"Path: a!b", "", "Text"});
  PassOutcome outcome = runPass(MessagesDat().add(empty).add(next).bytes());
  ASSERT_EQ(outcome.messages.size(), 2u);
  EXPECT_EQ(trimmedBody(outcome.messages[0]), std::string(1, E3));
  // With no header line kept, the blank line that parted headers from text goes as well. Where a
  // Subject line is kept, as in the other tests, the blank line stays.
  EXPECT_EQ(trimmedBody(outcome.messages[1]), lines({"Text"}));
  EXPECT_EQ(passState.headerMessageCount, 1u);
}

TEST_F(HeaderGateTest, StrippedMessageShrinksAndTheNextFollowsIntact) {
  std::vector<std::string> body = {"Path: host!user"};
  for (int i = 0; i < 12; ++i) body.push_back("Received: by relay" + std::to_string(i) + ".example.com");
  body.insert(body.end(), {"Subject: long way", "", "Short text"});
  MessageSpec m;
  m.lines = body;
  MessageSpec next;
  next.from = "NEXT ONE";
  next.lines = {"Plain next message"};
  std::string image = MessagesDat().add(m).add(next).bytes();
  // One block is the packet header and two are the next message, so more than six blocks in all
  // means that the long message takes at least four before it is stripped.
  ASSERT_GT(image.size(), 6u * 128);
  PassOutcome outcome = runPass(image);
  ASSERT_EQ(outcome.messages.size(), 2u);
  // What is left is 19 + 1 + 11 = 31 bytes, which fit in one block; with the header block that
  // makes 2, left-aligned in a field of six characters.
  EXPECT_EQ(outcome.messages[0].blockCountField(), "2     ");
  EXPECT_EQ(trimmedBody(outcome.messages[0]), lines({"\xAFSubject: long way", "", "Short text"}));
  // The next message starts right behind the shrunken one: packet header in block 0, first message
  // in blocks 1 and 2, so block 3, byte 384.
  EXPECT_EQ(outcome.messages[1].offset, 3 * 128);
  EXPECT_EQ(outcome.messages[1].from().substr(0, 8), "NEXT ONE");
  EXPECT_EQ(trimmedBody(outcome.messages[1]), lines({"Plain next message"}));
}

TEST_F(HeaderGateTest, AliasMarkerLineIsFollowedByTheSeparator) {
  Options.Readdress = true;
  Options.Stripmine = StripmineTo;  // readdressed, the message is to the user
  // The count has to agree with the entries filled in below.
  Options.AliasCount = 1;
  Options.AliasList[0] = nameFromCp437("J DOE");
  MessageSpec m;
  m.to = "J DOE";
  m.lines = {"Path: host!user", "", "Text"};
  PassOutcome outcome = runPass(MessagesDat().add(m).bytes());
  ASSERT_EQ(outcome.messages.size(), 1u);
  // The five characters of the name and 20 spaces make up the 25 of a name field. These spaces
  // stand inside the body, before a line end, so trimming the fill does not remove them.
  std::string marker = "*****  MSGSIEVE ALIAS  *****  Originally addressed to J DOE" + std::string(20, ' ');
  // The first 0xE3 ends the marker line, the other two are empty lines before the text. The Path
  // line is gone.
  EXPECT_EQ(trimmedBody(outcome.messages[0]), marker + E3 + E3 + E3 + lines({"Text"}));
}

TEST_F(HeaderGateTest, UsersOwnMessageIsCountedButCopied) {
  MessageSpec m;
  m.from = "JOHN DOE";
  m.lines = {"From: john@example.com", "Subject: mine", "", "Text"};
  // The tests that read outcome.log pass true here.
  PassOutcome outcome = runPass(MessagesDat().add(m).bytes(), true);
  ASSERT_EQ(outcome.messages.size(), 1u);
  // The body is unchanged to the byte: no line dropped and no highlight byte put before the
  // Subject line, although the message is counted.
  EXPECT_EQ(trimmedBody(outcome.messages[0]), lines(m.lines));
  EXPECT_EQ(passState.headerMessageCount, 1u);
  // Joining both texts into one search also checks that the second line follows the first
  // directly.
  EXPECT_NE(outcome.log.find(std::string(FoundLine) + "***   Personal Message - Headers Not Stripped   ***\r\n"),
            std::string::npos)
      << outcome.log;
}

TEST_F(HeaderGateTest, DuplicatesCountAndTwitsDoNot) {
  Options.Duplicates = DuplicatesKill;
  Options.TwitCount = 1;
  Options.TwitList[0] = nameFromCp437("PEST");
  MessageSpec original;
  original.from = "ALICE";
  original.lines = {"From: alice@example.com", "Subject: twice", "", "Same text"};
  // Only the number differs, so the copy is a duplicate. The twit below has the same body too, but
  // is turned away by its sender.
  MessageSpec copy = original;
  copy.number = "2";
  MessageSpec twit = original;
  twit.from = "PEST";
  twit.number = "3";
  PassOutcome outcome = runPass(MessagesDat().add(original).add(copy).add(twit).bytes(), true);
  ASSERT_EQ(outcome.exitCode, -1);
  std::size_t kept = 0;
  // Room left over in the output can read back as messages whose count field is six zero bytes;
  // those are not messages kept.
  for (const ReadMessage& m : outcome.messages)
    if (m.blockCountField() != std::string(6, '\0')) ++kept;
  EXPECT_EQ(kept, 1u);
  // The original and its copy: headers are counted before a duplicate is dropped, while a twit
  // never gets that far. The log must show the found line as often.
  EXPECT_EQ(passState.headerMessageCount, 2u);
  std::size_t found = 0;
  for (std::size_t at = outcome.log.find(FoundLine); at != std::string::npos; at = outcome.log.find(FoundLine, at + 1))
    ++found;
  EXPECT_EQ(found, 2u);
}

// Messages of today's boards through the whole pass: the first-line test
// ends the line at LF; a UTF-8 message with LF ends keeps its text and
// gains no 0xE3 byte; gateway mail with CR LF ends keeps its text and its
// kept line; the next message follows intact.
TEST_F(HeaderGateTest, TodaysBoardsMessagesKeepTheirText) {
  // The literal is split after 0x9F because a hex escape takes in every hex digit after it, and
  // the "e" that follows would be read as one.
  const std::string utf8 = "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln\n";
  struct Case {
    const char* what;
    std::string body;
    bool counted;
    std::string result;  // the body written, fill spaces dropped
    std::string log;     // what is logged for the body
  };
  const Case cases[] = {
      {"UTF-8 with LF ends after kludges", "@MSGID: 1 2\n@TZ: c1e0\n" + utf8 + "On Monday, you wrote:\n> Hi\n",
       true, utf8 + "On Monday, you wrote:\n> Hi\n",
       std::string(FoundLine) + "Discard: @MSGID: 1 2\r\nDiscard: @TZ: c1e0\r\n"},
      {"gateway mail with CR LF ends", "Path: news!gate\r\nSubject: hi\r\n\r\nText\r\n", true,
       "\xAFSubject: hi\r\n\r\nText\r\n", std::string(FoundLine) + "Discard: Path: news!gate\r\n"},
      // The first line ends at the LF: "To: a@b.c" is too short to count.
      {"a short first line ended by LF", "To: a@b.c\nand more text after it\n", false,
       "To: a@b.c\nand more text after it\n", ""},
  };
  for (const Case& c : cases) {
    MessageSpec m;
    m.rawBody = c.body;
    MessageSpec next;
    next.from = "NEXT ONE";
    next.lines = {"Next text"};
    PassOutcome outcome = runPass(MessagesDat().add(m).add(next).bytes(), true);
    ASSERT_EQ(outcome.exitCode, -1) << c.what;
    ASSERT_EQ(outcome.messages.size(), 2u) << c.what;
    EXPECT_EQ(trimmedBody(outcome.messages[0]), c.result) << c.what;
    // Looked for in the whole body, fill included. None of the input bodies holds this byte, so
    // one found here would have been added by the pass.
    EXPECT_EQ(outcome.messages[0].body.find(E3), std::string::npos) << c.what;
    // The next message is plain text and adds nothing to the count.
    EXPECT_EQ(passState.headerMessageCount, c.counted ? 1u : 0u) << c.what;
    // The text searched for is 25 characters long, so this is the start of the line after it. Both
    // messages have the default number, and find returns the first.
    const std::size_t bodyLog = outcome.log.find("Message Number: 1      \r\n") + 25;
    const std::size_t nextLog = outcome.log.find("\r\nFrom: NEXT ONE");
    // The slice runs up to the blank line before the next message's entry. For the uncounted body
    // both positions are the same and it is empty.
    EXPECT_EQ(outcome.log.substr(bodyLog, nextLog - bodyLog), c.log) << c.what;
    EXPECT_EQ(trimmedBody(outcome.messages[1]), lines({"Next text"})) << c.what;
  }
}

}  // namespace
