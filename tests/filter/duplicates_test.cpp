// Duplicate detection on a MESSAGES.NEW written the way the message pass
// writes it: header, message count raised, MessageHash seeded from From and
// Subject, body through writeOut, then checkDuplicate.
#include "filter/duplicates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "config/options.h"
#include "config/runlog.h"
#include "duplicate_texts.h"
#include "filter/hash.h"
#include "filter/output.h"
#include "filter/pass_state.h"
#include "host/console.h"
#include "host/memory.h"
#include "qwk/message_layout.h"
#include "support/in_process.h"
#include "support/message_builder.h"
#include "support/run_program.h"

namespace {

using testing_support::MessageSpec;
using duplicate_texts::countOf;
using duplicate_texts::deletedLine;
using duplicate_texts::TableFullLine;

constexpr char LogName[] = "dups.log";
// Expected when either of the two buffers for comparing bodies cannot be had.
constexpr char CompareMemoryText[] = "\r\nInsufficient memory for compare - aborted\r\n";

// A body of `length` bytes of varied text, ending with a line end.
std::string longBody(std::size_t length) {
  std::string body;
  for (int i = 0; body.size() < length; ++i) body += "Line " + std::to_string(i) + " of a long message\xE3";
  // Cuts in the middle of a line if need be, leaving one byte for the closing line end; length
  // must be at least 1.
  body.resize(length - 1);
  return body + "\xE3";
}

// Flips the same bits of the bytes at `at` and `at + 32`: the hash rotates by
// 3 bits a byte, 96 bits in 32 bytes, so the two changes cancel in it.
std::string withHashNeutralChange(std::string body, std::size_t at) {
  // 96 bits are three full turns of the 32-bit hash, so the second change meets the first in the
  // same position. Both offsets must lie inside the body and before its last byte, so that the
  // line end stays: 4600 and 4632 fit in 5000.
  body[at] ^= 0x03;
  body[at + 32] ^= 0x03;
  return body;
}

MessageSpec message(const std::string& from, const std::string& subject, const std::string& body) {
  MessageSpec m;
  m.from = from;
  m.subject = subject;
  m.rawBody = body;
  return m;
}

// Stands in for the message pass: passMessage writes a message to messages.new, has it checked and
// takes a duplicate out again. No table exists until a test calls setUpDuplicateTable, so that
// tests can choose memory limits and options first.
class DuplicatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::setEndByThrow(true);
    host::failRequestsAfter(-1);
    resetOptions();
    Options.Log = LogOverwrite;
    // sizeof counts the terminating NUL, so the name is properly ended whatever the buffer held
    // before.
    std::copy_n(LogName, sizeof LogName, Options.Logfile.begin());
    openRunLog();
    resetPassState();
    ASSERT_TRUE(passState.output.open("messages.new", host::BufferedFile::Mode::Create));
    // The packet header fills the first block, so the first message starts at offset BlockSize.
    std::string first = testing_support::packetHeaderBlock();
    writeOut(first.data(), first.size());
  }

  void TearDown() override {
    resetPassState();
    closeRunLog();
    host::failRequestsAfter(-1);
    host::setEndByThrow(false);
  }

  // Writes the message as the pass does and checks it; a duplicate is taken
  // out again, the output moved back over it. Returns the verdict.
  bool passMessage(const MessageSpec& m) {
    const std::string blocks = testing_support::messageBlocks(m);
    // Taken before anything is written: this offset is both what checkDuplicate gets and where the
    // output goes back to.
    const auto start = static_cast<std::int32_t>(passState.output.tell());
    // The header block goes out before the hash is seeded, so nothing of it but From and Subject
    // counts in the final value.
    writeOut(blocks.data(), BlockSize);
    ++passState.messageCount;
    // Number, conference and addressee stay out of the hash, so a copy posted elsewhere or to
    // someone else gets the same value.
    std::uint32_t hash = hashBytes(0, blocks.data() + HeaderField::From.offset, HeaderField::From.width);
    // Must be set before the body is written, because writeOut folds the body's bytes into
    // passState.messageHash as they go out.
    passState.messageHash = hashBytes(hash, blocks.data() + HeaderField::Subject.offset, HeaderField::Subject.width);
    writeOut(blocks.data() + BlockSize, blocks.size() - BlockSize);
    // Kept before the check, so that both values are there even when checkDuplicate ends the run
    // by throwing.
    lastHash = passState.messageHash;
    lastStart = start;
    if (!checkDuplicate(passState.messageCount, passState.messageHash, start)) return false;
    // Frees the index and the place in the file for the next message. The deleted bytes stay in
    // the file until something is written over them.
    --passState.messageCount;
    passState.output.seek(start);
    return true;
  }

  // runInProcess, with aborts still thrown afterwards (a stray one fails
  // the test instead of ending the test program).
  testing_support::InProcessResult inProcess(const std::function<void()>& function) {
    auto result = testing_support::runInProcess(function);
    host::setEndByThrow(true);
    return result;
  }

  // Closes MESSAGES.NEW and the log and returns the log's text.
  std::string finishedLog() {
    passState.output.close();
    closeRunLog();
    return dir.read(LogName);
  }

  // Leaves the log open; TearDown closes it.
  std::string finishedMessages() {
    passState.output.close();
    return dir.read("messages.new");
  }

  testing_support::TempDir dir;
  testing_support::ChangeDirectory into{dir.path()};
  std::uint32_t lastHash = 0;
  std::int32_t lastStart = 0;
};

// Each step turns the hash left by 3 bits and XORs the next byte in. For "abc": 0x61, then 0x308 ^
// 0x62 = 0x36A, then 0x1B50 ^ 0x63 = 0x1B33. The alphabet is long enough for bits to wrap round.
TEST(MessageHash, FoldsKnownTexts) {
  struct Case {
    std::string text;
    std::uint32_t hash;
  };
  const Case cases[] = {{"abc", 0x1B33}, {"abcdefghijklmnopqrstuvwxyz", 0xC2A094D7}};
  for (const auto& c : cases) EXPECT_EQ(hashBytes(0, c.text.data(), c.text.size()), c.hash) << c.text;
  // The bits that leave on the left come back on the right.
  EXPECT_EQ(hashByte(0xE0000001, 0x00), 0x0000000Fu);
}

// hashBytes folds long runs piece by piece; it must agree with folding one
// byte at a time for every length and any hash it starts from.
TEST(MessageHash, RunsFoldAsSingleBytes) {
  // A fixed seed makes the same bytes in each run, so a failure can be repeated.
  std::uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  std::string bytes(9000, '\0');
  // Takes the top byte, since the low bits of a generator of this kind repeat after short periods.
  for (char& c : bytes) c = static_cast<char>(next() >> 24);
  // The lengths sit on and next to multiples of 32 and 64, where folding by pieces has to pass
  // over to single bytes, and include the empty run.
  for (std::size_t length : {0, 1, 31, 32, 63, 64, 65, 95, 96, 127, 128, 200, 4096, 8192, 8999}) {
    const std::uint32_t start = next();
    std::uint32_t expected = start;
    // Without the cast a byte of 0x80 or more could be sign-extended and change the upper bits of
    // the hash.
    for (std::size_t i = 0; i < length; ++i) expected = hashByte(expected, static_cast<unsigned char>(bytes[i]));
    EXPECT_EQ(hashBytes(start, bytes.data(), length), expected) << length;
  }
}

// The same message passes three times, twice before a table exists and once after its release. All
// three stay, so the count ends at 3.
TEST_F(DuplicatesTest, WithoutTableNothingIsADuplicate) {
  MessageSpec m = message("ALICE", "Same", "Same text\xE3");
  EXPECT_FALSE(duplicateTableExists());
  EXPECT_FALSE(passMessage(m));
  EXPECT_FALSE(passMessage(m));
  setUpDuplicateTable();
  ASSERT_TRUE(duplicateTableExists());
  releaseDuplicateTable();
  EXPECT_FALSE(duplicateTableExists());
  EXPECT_FALSE(passMessage(m));
  EXPECT_EQ(passState.messageCount, 3);
}

TEST_F(DuplicatesTest, CopyInAnotherConferenceIsDeletedAgainstTheFirst) {
  setUpDuplicateTable();
  MessageSpec first = message("ALICE BAKER", "Cross-posted", "The same words\xE3in two places\xE3");
  // The leading blanks are part of the header field; the log is expected to show plain 1234.
  first.number = "   1234";
  // The largest value a 16-bit conference number holds, so it must not turn negative in the log.
  first.conference = 65535;
  first.to = "ALL";
  MessageSpec copy = first;
  copy.number = "88";
  copy.conference = 7;
  copy.to = "BOB CARTER";

  EXPECT_FALSE(passMessage(first));
  EXPECT_TRUE(passMessage(copy));
  EXPECT_EQ(passState.messageCount, 1);
  // Back at the start of the deleted copy, ready for the next message to be written over it.
  EXPECT_EQ(passState.output.tell(), lastStart);
  const std::string log = finishedLog();
  EXPECT_EQ(countOf(log, deletedLine(1234, 65535)), 1u) << log;
}

TEST_F(DuplicatesTest, DifferentSenderSubjectOrBodyIsKept) {
  setUpDuplicateTable();
  const MessageSpec base = message("ALICE BAKER", "Weekend meeting", "See you there\xE3");
  // Each of these differs from base in one respect, including letter case alone, which is enough
  // to keep a message.
  const MessageSpec others[] = {
      message("BOB CARTER", "Weekend meeting", "See you there\xE3"),
      message("ALICE BAKER", "Weekend meetings", "See you there\xE3"),
      message("alice baker", "Weekend meeting", "See you there\xE3"),
      message("ALICE BAKER", "Weekend meeting", "See you here\xE3"),
  };
  EXPECT_FALSE(passMessage(base));
  for (const auto& m : others) EXPECT_FALSE(passMessage(m)) << m.from << " / " << m.subject;
  EXPECT_EQ(passState.messageCount, 5);
  EXPECT_EQ(countOf(finishedLog(), "Duplicate of message"), 0u);
}

TEST_F(DuplicatesTest, EqualHashWithOtherBlockCountIsKeptWithoutReadingBodies) {
  setUpDuplicateTable();
  // 128 spaces fold to 0 from 0, and a whole block shift leaves the rest of
  // the hash unchanged: same hash, one block more.
  const std::string text = "Short note\xE3";
  EXPECT_FALSE(passMessage(message("ALICE", "Note", text)));
  const std::uint32_t firstHash = lastHash;
  host::failRequestsAfter(0);  // a body comparison would end the run
  // The spaces turn the hash by 128 * 3 = 384 bits, twelve full turns, and their own bits cancel
  // in pairs. The hash is therefore equal and the block count has to tell the messages apart.
  auto result = inProcess(
      [&] { EXPECT_FALSE(passMessage(message("ALICE", "Note", std::string(BlockSize, ' ') + text))); });
  EXPECT_EQ(lastHash, firstHash);
  EXPECT_EQ(result.exitCode, -1) << result.console;
  EXPECT_EQ(passState.messageCount, 2);
}

TEST_F(DuplicatesTest, LongBodiesAreComparedToTheLastChunk) {
  setUpDuplicateTable();
  // Longer than one compare buffer is meant to hold at a time; changes near the end and near the
  // start show that the whole body is looked at.
  const std::string body = longBody(5000);
  EXPECT_FALSE(passMessage(message("ALICE", "Long", body)));
  const std::uint32_t firstHash = lastHash;

  EXPECT_FALSE(passMessage(message("ALICE", "Long", withHashNeutralChange(body, 4600))));
  // Proves that the hash did not separate the two messages, so the verdict must have come from
  // comparing bodies.
  EXPECT_EQ(lastHash, firstHash);
  EXPECT_FALSE(passMessage(message("ALICE", "Long", withHashNeutralChange(body, 10))));
  EXPECT_EQ(lastHash, firstHash);
  // Three messages with this hash are in the table by now, and the unchanged body has to be found
  // among them.
  EXPECT_TRUE(passMessage(message("ALICE", "Long", body)));
  EXPECT_EQ(passState.messageCount, 3);
}

// Earlier messages with the same hash, sender, subject and length but another
// body are passed over; the copy is deleted against the one it repeats, and
// the log names that one.
TEST_F(DuplicatesTest, AmongEqualHashesTheRepeatedMessageIsNamed) {
  setUpDuplicateTable();
  const std::string body = longBody(600);
  MessageSpec variant = message("ALICE", "Same", withHashNeutralChange(body, 100));
  variant.number = "1";
  variant.conference = 1;
  MessageSpec original = message("ALICE", "Same", body);
  original.number = "2";
  original.conference = 2;
  EXPECT_FALSE(passMessage(variant));
  const std::uint32_t firstHash = lastHash;
  EXPECT_FALSE(passMessage(original));
  EXPECT_EQ(lastHash, firstHash);
  // Differs from both earlier bodies under the same hash, so the search passes over two entries
  // and still keeps it.
  EXPECT_FALSE(passMessage(message("ALICE", "Same", withHashNeutralChange(body, 300))));
  EXPECT_EQ(lastHash, firstHash);

  MessageSpec copy = original;
  copy.number = "3";
  copy.conference = 3;
  // The number and conference logged must be those of the original, 2 and 2, and not of the
  // variant that comes first under this hash.
  EXPECT_TRUE(passMessage(copy));
  MessageSpec variantCopy = variant;
  variantCopy.number = "4";
  // The deletion before it must leave the entries usable: this copy is still found as a repeat of
  // message 1 in conference 1.
  EXPECT_TRUE(passMessage(variantCopy));
  EXPECT_EQ(passState.messageCount, 3);
  const std::string log = finishedLog();
  EXPECT_EQ(countOf(log, deletedLine(2, 2)), 1u) << log;
  EXPECT_EQ(countOf(log, deletedLine(1, 1)), 1u) << log;
  EXPECT_EQ(countOf(log, "Duplicate of message"), 2u) << log;
}

TEST_F(DuplicatesTest, ThreeEqualMessagesGiveTwoDeletionsAgainstTheFirst) {
  setUpDuplicateTable();
  MessageSpec m = message("ALICE", "Thrice", "Repeated text\xE3");
  // Only number and conference change from one copy to the next, neither of which counts in the
  // comparison.
  const std::pair<const char*, std::uint16_t> copies[] = {{"5", 1}, {"6", 2}, {"7", 3}};
  std::vector<bool> verdicts;
  std::vector<std::int32_t> starts;
  for (auto [number, conference] : copies) {
    m.number = number;
    m.conference = conference;
    verdicts.push_back(passMessage(m));
    starts.push_back(lastStart);
  }
  EXPECT_EQ(verdicts, (std::vector<bool>{false, true, true}));
  // The second copy was deleted and the output moved back, so the third is written at the same
  // offset.
  EXPECT_EQ(starts[1], starts[2]);
  EXPECT_EQ(passState.messageCount, 1);
  // Both lines name number 5, the one that stayed. If the deleted 6 had been left in the table,
  // the third message could have been logged against it.
  EXPECT_EQ(countOf(finishedLog(), deletedLine(5, 1)), 2u);
}

TEST_F(DuplicatesTest, NextMessageTakesTheDeletedIndexAndPlace) {
  setUpDuplicateTable();
  MessageSpec first = message("ALICE", "One", "First text\xE3");
  MessageSpec next = message("BOB", "Two", "Second text\xE3");
  next.number = "20";
  next.conference = 4;
  MessageSpec nextCopy = next;
  nextCopy.number = "21";

  EXPECT_FALSE(passMessage(first));
  // The copy holds index 2 for a moment; its deletion gives the index and the place back.
  EXPECT_TRUE(passMessage(first));
  const std::int32_t deletedStart = lastStart;
  EXPECT_FALSE(passMessage(next));
  EXPECT_EQ(lastStart, deletedStart);
  EXPECT_EQ(passState.messageCount, 2);
  // Entry 2 now describes the message that took the place.
  EXPECT_TRUE(passMessage(nextCopy));
  // Deleting nextCopy moved the position back but left its bytes in the file, so what counts as
  // output ends here.
  const long keptEnd = passState.output.tell();
  const std::string log = finishedLog();
  EXPECT_EQ(countOf(log, deletedLine(20, 4)), 1u) << log;

  // Cut at keptEnd, or the leftover bytes of the deleted copy would be read as a third message.
  const auto messages = testing_support::readMessages(dir.read("messages.new").substr(0, keptEnd));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].offset, deletedStart);
  EXPECT_EQ(messages[1].from().substr(0, 3), "BOB");
}

TEST_F(DuplicatesTest, OnlyTheFirst8000IndexesAreChecked) {
  setUpDuplicateTable();
  // Makes 7999 entries, leaving index 8000 for the message after the loop.
  for (int i = 1; i < DuplicateCapacity; ++i) {
    MessageSpec m = message("SENDER", "Message " + std::to_string(i), "Text " + std::to_string(i) + "\xE3");
    m.number = std::to_string(i);
    ASSERT_FALSE(passMessage(m)) << i;
  }
  // Repeats the last message entered in the loop, which shows that the table still works at its
  // upper end.
  MessageSpec last = message("SENDER", "Message 7999", "Text 7999\xE3");
  EXPECT_TRUE(passMessage(last));  // index 8000: checked, though not entered
  EXPECT_EQ(passState.messageCount, DuplicateCapacity - 1);
  // Takes index 8000 once more after the deletion, which logs the table-full line a second time.
  EXPECT_FALSE(passMessage(message("SENDER", "Index 8000", "Not entered\xE3")));
  EXPECT_EQ(passState.messageCount, DuplicateCapacity);

  host::failRequestsAfter(0);  // a comparison would end the run
  auto result = inProcess([&] {
    // A copy of message 7999, which was deleted at index 8000, stays at 8001 because no check is
    // made there.
    EXPECT_FALSE(passMessage(last));                                          // 8001
    EXPECT_FALSE(passMessage(message("SENDER", "Index 8000", "Not entered\xE3")));  // 8002
  });
  EXPECT_EQ(result.exitCode, -1) << result.console;
  EXPECT_EQ(passState.messageCount, DuplicateCapacity + 2);

  const std::string log = finishedLog();
  // Indexes 8001 and 8002 add no further lines, so the warning is not repeated for the rest of a
  // long packet.
  EXPECT_EQ(countOf(log, TableFullLine), 2u);
  EXPECT_EQ(countOf(log, "Duplicate of message"), 1u);
  EXPECT_EQ(countOf(log, deletedLine(7999, 1)), 1u);
  // The table-full line comes before the deletion of the same message.
  EXPECT_LT(log.find(TableFullLine), log.find(deletedLine(7999, 1)));
}

TEST_F(DuplicatesTest, CompareBuffersMissingEndTheRun) {
  setUpDuplicateTable();
  const MessageSpec m = message("ALICE", "Same", "Same text\xE3");
  EXPECT_FALSE(passMessage(m));
  // A comparison asks for two buffers: with 1 granted the second request fails, with 0 the first.
  // Both must end the run with the same message.
  for (int granted : {1, 0}) {
    host::failRequestsAfter(granted);
    // The abort is thrown out of checkDuplicate, so passMessage gives no verdict and does not get
    // to its own clean-up.
    auto result = inProcess([&] { passMessage(m); });
    EXPECT_EQ(result.exitCode, 1) << granted;
    EXPECT_EQ(result.console, CompareMemoryText) << granted;
    host::failRequestsAfter(-1);
    // The abort must leave the file open, or the seek below could not prepare the next round.
    ASSERT_TRUE(passState.output.isOpen());
    // Does by hand what passMessage does for a duplicate, so that the second round again checks
    // index 2 at the same offset.
    --passState.messageCount;
    passState.output.seek(lastStart);
  }
}

TEST_F(DuplicatesTest, NoMemoryForTheTableLeavesDuplicatesUnchecked) {
  host::failRequestsAfter(0);
  auto result = inProcess([] { setUpDuplicateTable(); });
  // Lifted at once, so that the messages below are not kept merely because a later request failed.
  host::failRequestsAfter(-1);
  // The lack of a table is no reason to end the run: setUpDuplicateTable prints its warning and
  // returns.
  EXPECT_EQ(result.exitCode, -1);
  EXPECT_EQ(result.console,
            "\nInsufficient memory available for 8000 entries in Duplicate Check Table ...\r\n"
            "Duplicates will not be checked!\r\n\n");
  EXPECT_FALSE(duplicateTableExists());
  const MessageSpec m = message("ALICE", "Same", "Same text\xE3");
  EXPECT_FALSE(passMessage(m));
  EXPECT_FALSE(passMessage(m));
}

TEST_F(DuplicatesTest, IgnoreMakesNoTable) {
  Options.Duplicates = DuplicatesIgnore;
  host::failRequestsAfter(0);  // a request would fail loudly
  auto result = inProcess([] { setUpDuplicateTable(); });
  host::failRequestsAfter(-1);
  // Leaving out the table by choice is silent, unlike the lack of memory, which prints a warning.
  EXPECT_EQ(result.console, "");
  EXPECT_FALSE(duplicateTableExists());
  const MessageSpec m = message("ALICE", "Same", "Same text\xE3");
  EXPECT_FALSE(passMessage(m));
  EXPECT_FALSE(passMessage(m));
  EXPECT_EQ(countOf(finishedLog(), "Duplicate"), 0u);
}

// Calls compareMessages directly on two offsets in the output, without table or hash, so each
// property can be tested alone even where the hash would already differ.
TEST_F(DuplicatesTest, CompareLooksAtSenderSubjectBlockCountAndBody) {
  const std::string body = longBody(5000);
  MessageSpec a = message("ALICE BAKER", "Topic", body);
  a.number = "1";
  a.conference = 1;
  a.to = "ALL";
  struct Case {
    const char* name;
    MessageSpec b;
    bool equal;
  };
  // Works on a fresh copy of a, so the changes do not add up from case to case.
  auto with = [&](auto change) {
    MessageSpec b = a;
    change(b);
    return b;
  };
  const Case cases[] = {
      {"other number, conference, addressee", with([](MessageSpec& b) {
         b.number = "99";
         b.conference = 3;
         b.to = "CAROL";
       }),
       true},
      {"sender in other case", with([](MessageSpec& b) { b.from = "Alice Baker"; }), false},
      {"other subject", with([](MessageSpec& b) { b.subject = "Topic!"; }), false},
      {"one block more", with([&](MessageSpec& b) { b.rawBody = body + std::string(BlockSize, ' '); }), false},
      {"first body byte", with([&](MessageSpec& b) { (*b.rawBody)[0] ^= 1; }), false},
      {"last body byte", with([&](MessageSpec& b) { (*b.rawBody)[body.size() - 2] ^= 1; }), false},
  };
  // Lies right behind the packet header, which is why the comparisons below give BlockSize as its
  // offset.
  const std::string blocksA = testing_support::messageBlocks(a);
  writeOut(blocksA.data(), blocksA.size());
  // The messages are appended one after another and not taken back, so each case has its own start
  // while the earlier message stays the same.
  for (const auto& c : cases) {
    const auto start = static_cast<std::int32_t>(passState.output.tell());
    const std::string blocksB = testing_support::messageBlocks(c.b);
    writeOut(blocksB.data(), blocksB.size());
    const auto earlier = compareMessages(BlockSize, start);
    EXPECT_EQ(earlier.has_value(), c.equal) << c.name;
    // The earlier message is named by its own number and conference.
    if (earlier) {
      EXPECT_EQ(earlier->number, 1) << c.name;
      EXPECT_EQ(earlier->conference, 1u) << c.name;
    }
    // Comparing moves about in the file to read both messages; it has to return to the end, or the
    // next message would be written over kept ones.
    EXPECT_EQ(passState.output.tell(), start + static_cast<long>(blocksB.size())) << c.name;
  }
}

TEST_F(DuplicatesTest, WritingGoesOnWhereItStoodAfterAComparison) {
  setUpDuplicateTable();
  const std::string body = longBody(5000);
  EXPECT_FALSE(passMessage(message("ALICE", "Long", body)));
  // Equal hash and block count force a comparison that reads both bodies before the message is
  // kept.
  EXPECT_FALSE(passMessage(message("ALICE", "Long", withHashNeutralChange(body, 4600))));
  const long end = passState.output.tell();
  const std::string marker(BlockSize, 'M');
  writeOut(marker.data(), marker.size());
  const std::string file = finishedMessages();
  // The size grows by just the marker's block. Had the position been left elsewhere, the marker
  // would have landed on a message or behind a gap.
  ASSERT_EQ(file.size(), static_cast<std::size_t>(end) + BlockSize);
  EXPECT_EQ(file.substr(end), marker);
  // The marker is cut off first, since it is no message and would be read as a header.
  const auto messages = testing_support::readMessages(file.substr(0, end));
  ASSERT_EQ(messages.size(), 2u);
  // The second body must come back with its change intact, which shows that the comparison wrote
  // nothing into it.
  EXPECT_EQ(messages[1].body.substr(0, body.size()), withHashNeutralChange(body, 4600));
}

}  // namespace
