// Duplicates taken out by the whole message pass, in-process and through the
// msgsieve binary.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "config/options.h"
#include "config/runlog.h"
#include "duplicate_texts.h"
#include "filter/pass_frame.h"
#include "filter/pass_state.h"
#include "host/console.h"
#include "host/memory.h"
#include "qwk/message_layout.h"
#include "support/in_process.h"
#include "support/message_builder.h"
#include "support/packet_texts.h"
#include "support/pass_runner.h"
#include "support/run_program.h"

namespace {

using testing_support::MessagesDat;
using testing_support::MessageSpec;
using duplicate_texts::countOf;
using duplicate_texts::deletedLine;
using duplicate_texts::TableFullLine;

constexpr char LogName[] = "dups.log";

// A message of `blocks` blocks in all, its body lines of plain text.
MessageSpec messageOfBlocks(int blocks, const std::string& from, const std::string& number) {
  MessageSpec m;
  m.from = from;
  m.number = number;
  std::string body;
  while (body.size() < static_cast<std::size_t>(blocks - 1) * BlockSize) body += "Plain words of " + from + "\xE3";
  // With 3 blocks the body is cut to 255 bytes and the line end makes it 256, two blocks behind
  // the header block. blocks must be at least 2: with 1 the size would wrap round below zero.
  body.resize(static_cast<std::size_t>(blocks - 1) * BlockSize - 1);
  m.rawBody = body + "\xE3";
  return m;
}

// A MESSAGES.DAT of `count` different messages, then the extra ones.
MessagesDat distinctMessages(int count) {
  MessagesDat dat;
  // Number, subject and text all come from i, so no two of these messages are equal.
  // packetPastTheTable rebuilds messages 1 and 2 by hand and relies on these exact texts.
  for (int i = 1; i <= count; ++i) {
    MessageSpec m;
    m.number = std::to_string(i);
    m.subject = "Message " + std::to_string(i);
    m.lines = {"Text of message " + std::to_string(i)};
    dat.add(m);
  }
  return dat;
}

// Collected after the run; an exitCode of -1 means that the pass returned without ending the
// program.
struct PassResult {
  int exitCode = -1;
  std::string console;
  std::string output;  // MESSAGES.NEW
  std::string log;
};

class DuplicatePassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Makes an end of the run an exception, so that an abort does not take the test program down
    // with it.
    host::setEndByThrow(true);
    // A negative count lifts the limit on memory requests; 0 makes the first one fail.
    host::failRequestsAfter(-1);
    resetOptions();
    Options.Ndxfiles = false;
    Options.Log = LogOverwrite;
    std::snprintf(Options.Logfile.data(), Options.Logfile.size(), "%s", LogName);
    // Decides which messages count as addressed to the user, on which the stripping test depends.
    testing_support::setUserName("JOHN READER");
    resetPassState();
  }

  void TearDown() override {
    resetPassState();
    closeRunLog();
    host::failRequestsAfter(-1);
    host::setEndByThrow(false);
  }

  // Runs the pass as the driver does, the frame setting up the table and
  // releasing it.
  PassResult pass(const std::string& image) {
    dir.write("messages.dat", image);
    auto run = testing_support::runPassOver(dir.file("messages.dat"), dir.file("messages.new"), [] { openRunLog(); });
    // Turned on again so that an abort after the run is still thrown and not a real exit.
    host::setEndByThrow(true);
    // The log must be closed before it is read below, or its last lines could still be in a
    // buffer.
    closeRunLog();
    return {run.exitCode, run.console, dir.read("messages.new"), dir.read(LogName)};
  }

  testing_support::TempDir dir;
  testing_support::ChangeDirectory into{dir.path()};
};

// The copy differs in number, conference and addressee, none of which count in the comparison. The
// next message has the same three blocks as the deleted one and covers it exactly, so no zero
// blocks follow.
TEST_F(DuplicatePassTest, NextMessageTakesTheDeletedOnesPlace) {
  MessageSpec first = messageOfBlocks(3, "ALICE", "10");
  MessageSpec copy = first;
  copy.number = "11";
  copy.conference = 2;
  copy.to = "SOMEBODY ELSE";
  MessageSpec next = messageOfBlocks(3, "BOB", "12");
  MessagesDat dat;
  dat.add(first).add(copy).add(next);

  PassResult result = pass(dat.bytes());
  ASSERT_EQ(result.exitCode, -1) << result.console;
  EXPECT_EQ(result.output,
            testing_support::packetHeaderBlock() + testing_support::messageBlocks(first) +
                testing_support::messageBlocks(next));
  EXPECT_EQ(countOf(result.log, deletedLine(10, 1)), 1u) << result.log;
  EXPECT_EQ(passState.messageCount, 2);
}

// MESSAGES.NEW ends with the last message kept: what deleted duplicates
// left beyond it is cut off, also a duplicate too large to be held back,
// which was written out before it was found. A second pass over what the
// first wrote changes nothing.
TEST_F(DuplicatePassTest, MessagesNewEndsWithTheLastMessageKept) {
  const MessageSpec big = messageOfBlocks(4, "ALICE", "1");
  const MessageSpec small = messageOfBlocks(2, "BOB", "2");
  const MessageSpec huge = messageOfBlocks(700, "CAROL", "3");  // beyond what the pass holds back
  MessageSpec copy = small;
  copy.number = "4";
  struct Case {
    const char* what;
    std::vector<MessageSpec> in;
    std::vector<MessageSpec> kept;
  };
  const Case cases[] = {
      {"deleted last message", {big, small, big}, {big, small}},
      {"the last two deleted", {big, small, big, copy}, {big, small}},
      {"shorter message after it", {big, big, small}, {big, small}},
      {"a large duplicate last", {huge, small, huge}, {huge, small}},
      {"nothing deleted", {big, small}, {big, small}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MessagesDat dat;
    for (const auto& m : c.in) dat.add(m);
    PassResult result = pass(dat.bytes());
    ASSERT_EQ(result.exitCode, -1) << result.console;
    std::string expected = testing_support::packetHeaderBlock();
    for (const auto& m : c.kept) expected += testing_support::messageBlocks(m);
    EXPECT_TRUE(result.output == expected) << result.output.size() << " bytes, not " << expected.size();
    PassResult again = pass(result.output);
    ASSERT_EQ(again.exitCode, -1) << again.console;
    EXPECT_TRUE(again.output == result.output);
  }
}

TEST_F(DuplicatePassTest, BodiesAreComparedAsWrittenAfterStripping) {
  // The two messages differ in the Path line and the addressee; once both are stripped of that
  // line, their bodies are equal.
  auto gatewayMessage = [](const std::string& to, const std::string& path) {
    MessageSpec m;
    m.from = "ALICE";
    m.to = to;
    m.subject = "Net news";
    m.lines = {"From: alice@example.com", "Path: " + path, "", "The message itself"};
    return m;
  };
  struct Case {
    const char* what;
    int stripmine;
    std::size_t kept;
  };
  // The first message is to the user: exempt from stripping unless Stripmine
  // says To.
  const Case cases[] = {{"both stripped", StripmineTo, 1}, {"first exempt", 0, 2}};
  for (const auto& c : cases) {
    Options.Stripmine = c.stripmine;
    MessagesDat dat;
    // Addressed to the user set in SetUp, so its Path line stays while Stripmine is 0. The message
    // to ALL is stripped in both cases, which leaves the bodies different in the second.
    dat.add(gatewayMessage("JOHN READER", "news.example.com!alice"))
        .add(gatewayMessage("ALL", "gateway.example.org!relay!alice"));
    PassResult result = pass(dat.bytes());
    ASSERT_EQ(result.exitCode, -1) << c.what << result.console;
    EXPECT_EQ(testing_support::readMessages(result.output).size(), c.kept) << c.what;
    // Of two messages, those not kept must each have a log line: one when both are stripped, none
    // when the first is exempt.
    EXPECT_EQ(countOf(result.log, "Duplicate of message"), 2 - c.kept) << c.what;
  }
}

TEST_F(DuplicatePassTest, IgnoreKeepsEveryCopy) {
  Options.Duplicates = DuplicatesIgnore;
  host::failRequestsAfter(0);  // a table request would fail loudly
  const MessageSpec m = messageOfBlocks(2, "ALICE", "1");
  MessagesDat dat;
  dat.add(m).add(m).add(m);
  PassResult result = pass(dat.bytes());
  ASSERT_EQ(result.exitCode, -1) << result.console;
  // Equal to the whole input, packet header included, so nothing else in these messages was
  // altered either.
  EXPECT_EQ(result.output, dat.bytes());
  EXPECT_EQ(result.console.find("Insufficient"), std::string::npos);
  EXPECT_EQ(countOf(result.log, "Duplicate"), 0u);
}

TEST_F(DuplicatePassTest, NoTableMemoryKeepsEveryCopy) {
  // The failed table request must not end the pass: it warns on the console and copies all
  // messages through.
  host::failRequestsAfter(0);
  const MessageSpec m = messageOfBlocks(2, "ALICE", "1");
  MessagesDat dat;
  dat.add(m).add(m);
  PassResult result = pass(dat.bytes());
  ASSERT_EQ(result.exitCode, -1) << result.console;
  EXPECT_EQ(result.output, dat.bytes());
  EXPECT_NE(result.console.find("Duplicates will not be checked!\r\n\n"), std::string::npos);
}

// Messages 1-7999 differ; the 8000th repeats message 1 and is deleted, the
// next one takes index 8000 again; the copies after it all stay.
struct PacketPastTheTable {
  std::string in;    // MESSAGES.DAT
  std::string kept;  // MESSAGES.NEW as the pass leaves it
};

PacketPastTheTable packetPastTheTable() {
  // Fills indexes 1 to 7999, one short of the capacity, so that the message added next is the one
  // to reach index 8000.
  MessagesDat dat = distinctMessages(DuplicateCapacity - 1);
  MessageSpec first;
  first.number = "1";
  first.subject = "Message 1";
  first.lines = {"Text of message 1"};
  MessageSpec second = first;
  second.number = "2";
  second.subject = "Message 2";
  second.lines = {"Text of message 2"};
  MessageSpec taker = first;
  taker.number = "8001";
  taker.subject = "Takes index 8000";
  // Taken before the extra messages are added below, so it holds the 7999 different ones alone.
  std::string kept = dat.bytes();
  // One message fewer than is added to the input: the first repeat of message 1 is left out
  // because the pass deletes it. The others take indexes 8000 to 8003.
  for (const auto& m : {taker, second, first, taker}) kept += testing_support::messageBlocks(m);
  dat.add(first).add(taker).add(second).add(first).add(taker);
  return {dat.bytes(), kept};
}

TEST_F(DuplicatePassTest, OnlyTheFirst8000IndexesAreChecked) {
  const PacketPastTheTable packet = packetPastTheTable();
  PassResult result = pass(packet.in);
  ASSERT_EQ(result.exitCode, -1) << result.console;
  // Compared inside EXPECT_TRUE because a failing EXPECT_EQ would print two binary strings of some
  // two megabytes.
  EXPECT_TRUE(result.output == packet.kept);
  EXPECT_EQ(passState.messageCount, 8003);
  // Index 8000 is reached twice, by the deleted copy and by the message that takes its place, and
  // the line is logged both times.
  EXPECT_EQ(countOf(result.log, TableFullLine), 2u);
  EXPECT_EQ(countOf(result.log, "Duplicate of message"), 1u);
  EXPECT_EQ(countOf(result.log, deletedLine(1, 1)), 1u);
}

// The same packet as above, now packed in an archive and handled by the real program, with the
// options coming from a configuration file.
TEST(DuplicateRun, PacketPastTheTableThroughTheProgram) {
  testing_support::TempDir dir;
  const PacketPastTheTable packet = packetPastTheTable();
  dir.write("MESSAGES.DAT", packet.in);
  dir.write("CONTROL.DAT", testing_support::controlDat("JOHN READER", {{1, "Main Board"}}));
  dir.write("MSGSIEVE.CFG", "Backup=N\r\nNdxfiles=N\r\nLog=Overwrite\r\nLogfile=" + std::string(LogName) + "\r\n");
  testing_support::RunSpec zip;
  zip.program = "/usr/bin/zip";
  zip.arguments = {"-q", "-X", "BBS.QWK", "MESSAGES.DAT", "CONTROL.DAT"};
  zip.directory = dir.path();
  ASSERT_EQ(testing_support::runProgram(zip).exitCode, 0);
  // With the loose files gone, the program has to take its input from the archive.
  ASSERT_EQ(std::remove(dir.file("MESSAGES.DAT").c_str()), 0);
  ASSERT_EQ(std::remove(dir.file("CONTROL.DAT").c_str()), 0);

  auto run = testing_support::runMsgsieve(dir.path(), {"BBS.QWK"});
  // A separate process gives its real exit code, so success is 0 here and not the -1 of the
  // in-process runs.
  ASSERT_EQ(run.exitCode, 0) << run.console << run.errors;
  const std::string log = dir.read(LogName);
  EXPECT_EQ(countOf(log, TableFullLine), 2u);
  EXPECT_EQ(countOf(log, deletedLine(1, 1)), 1u);
  EXPECT_EQ(countOf(log, "Duplicate of message"), 1u);

  testing_support::RunSpec unzip;
  unzip.program = "/usr/bin/unzip";
  // With -p, unzip writes the bare contents to standard output, so the captured console text is
  // MESSAGES.DAT itself.
  unzip.arguments = {"-p", dir.file("BBS.QWK"), "MESSAGES.DAT"};
  unzip.directory = dir.path();
  auto cleaned = testing_support::runProgram(unzip);
  ASSERT_EQ(cleaned.exitCode, 0) << cleaned.errors;
  EXPECT_TRUE(cleaned.console == packet.kept);
  EXPECT_EQ(testing_support::readMessages(cleaned.console).size(), 8003u);
}

// The size and CRC-32 the pass sums as it writes are those of the
// MESSAGES.NEW it leaves, whatever it wrote over or again: a duplicate
// written over by the next message, room left at the end that becomes
// zero blocks, a header rewritten for its block count, a message larger
// than the stage that goes out before it is decided.
namespace sum {

TEST_F(DuplicatePassTest, SumIsOfTheFinalBytes) {
  MessageSpec wrongCount;  // a header alone: a block is added and the count rewritten
  wrongCount.from = "CAROL";
  wrongCount.blockCount = 1;
  wrongCount.bodyBlocks = 0;
  const MessageSpec huge = messageOfBlocks(700, "DAVE", "40");  // more than the stage holds
  const MessageSpec small = messageOfBlocks(2, "ERIN", "50");
  // Larger than the stage, and stripped of its Internet headers: written
  // out before its count is rewritten, two blocks shorter.
  MessageSpec hugeStripped;
  hugeStripped.from = "GRACE";
  hugeStripped.lines = {"From: grace@example.com", "Path: " + std::string(200, 'p') + "!grace", ""};
  while (hugeStripped.lines.size() < 4000) hugeStripped.lines.push_back("A line of the gateway message's body");
  struct Case {
    const char* name;
    std::vector<MessageSpec> messages;
  };
  const std::vector<Case> cases = {
      {"distinct", {messageOfBlocks(3, "ALICE", "1"), messageOfBlocks(2, "BOB", "2")}},
      {"duplicate written over", {small, small, messageOfBlocks(3, "FRANK", "3")}},
      {"duplicate at the end", {huge, small, huge}},
      {"count rewritten", {wrongCount, small}},
      {"large duplicate written over by a small one", {huge, huge, small}},
      {"large, its count rewritten after it went out", {small, hugeStripped, small}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessagesDat dat;
    for (const MessageSpec& m : c.messages) dat.add(m);
    PassResult result = pass(dat.bytes());
    ASSERT_EQ(result.exitCode, -1) << result.console;
    std::int64_t size = 0;
    std::uint32_t crc = 0;
    ASSERT_TRUE(writtenMessageFile("messages.new", size, crc));
    EXPECT_EQ(size, static_cast<std::int64_t>(result.output.size()));
    EXPECT_EQ(crc, crc32(0, reinterpret_cast<const Bytef*>(result.output.data()), static_cast<uInt>(result.output.size())));
  }
  // Another file at the name is not the one summed.
  dir.write("messages.new", "another file");
  std::int64_t size = 0;
  std::uint32_t crc = 0;
  EXPECT_FALSE(writtenMessageFile("messages.new", size, crc));
}

}  // namespace sum

}  // namespace
