// Every refusal has a way out that keeps the mail. A run left in a state
// where a file beside the packet holds the only copy of some packet's mail
// (its backup, MESSAGES.DAT, MESSAGES.NEW), with and without a backup,
// then what the user does next; the run names the files and the step, and
// the user follows the message to the letter. The run after is a clean
// one, and no message of the first packet or of the board's next one is
// lost: each is in the packet, or in a file the user moved away.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "board_packets.h"
#include "robustness_fixture.h"

namespace robustness {
namespace {

// The journal as it was is lost, as a user may delete it whatever a
// message says.
void deleteJournal(const TempDir& dir) { fs::remove(dir.file("MSGSIEVE.JNL")); }

// Stops a run of the first packet in the directory at a state; true when
// the board's next packet stands in its place afterwards.
struct State {
  const char* name;
  std::function<bool(const TempDir&, const Board&)> make;
};

// The board's next packet renamed over the packet just before pkzip runs:
// pkzip leaves it as it is, and so does msgsieve.
bool replacedWhileTheRunWentOn(const TempDir& dir, const Board& b) {
  place(dir, b.first);
  testing_support::writeFile(dir.file("NEXT.QWK"), b.next.original);
  standIn(dir, "pkzip", "mv NEXT.QWK " + std::string(PacketName) + "\nexec \"$REAL\" \"$@\"");
  RunResult first = sieve(dir);
  EXPECT_NE(first.errors.find("PACKET.QWK was replaced while the run went on"), std::string::npos) << first.errors;
  removeStandIns(dir);
  return true;
}

// Killed as the extraction ends, then the board's next packet over the
// packet: the extracted MESSAGES.DAT is the first packet's only copy.
bool killedInThePassThenReplaced(const TempDir& dir, const Board& b) {
  place(dir, b.first);
  standIn(dir, "pkunzip", "\"$REAL\" \"$@\" || exit $?\nkill -KILL $PPID");
  EXPECT_NE(sieve(dir).exitCode, 0);
  EXPECT_EQ(journalStage(dir), "started");
  removeStandIns(dir);
  place(dir, b.next);
  return true;
}

// An earlier version's run stopped between its strip and its pack runs:
// the packet lacks MESSAGES.DAT.
bool earlierVersionStripped(const TempDir& dir, const Board& b) {
  place(dir, b.first);
  standIn(dir, "pkzip", ReplaceRunFails);
  EXPECT_EQ(sieve(dir).exitCode, 1);
  removeStandIns(dir);
  asAfterAnEarlierVersionsStripRun(dir);
  return false;
}

// The same, then the board's next packet over the stripped one.
bool earlierVersionStrippedThenReplaced(const TempDir& dir, const Board& b) {
  earlierVersionStripped(dir, b);
  place(dir, b.next);
  return true;
}

// The same, with an index file torn after the strip run.
bool earlierVersionStrippedIndexTorn(const TempDir& dir, const Board& b) {
  earlierVersionStripped(dir, b);
  const std::string index = dir.read("001.NDX");
  dir.write("001.NDX", index.substr(0, index.size() / 2));
  return false;
}

// A MESSAGES.NEW that no journal accounts for, beside the board's packet.
bool strayMessagesNew(const TempDir& dir, const Board& b) {
  place(dir, b.next);
  dir.write("MESSAGES.NEW", b.first.members.front().bytes);
  return true;
}

struct UserStep {
  const char* name;
  void (*before)(const TempDir&);  // what the user does before a run, or nullptr
};

struct Expected {
  const char* state;
  bool backup;
  const char* step;
  std::string refusal;  // what the first run after says
  std::vector<std::string> keptAside = {};  // what the clean run keeps under other names
};

const std::string BackupAndMessages =
    "\r\nPACKET.BAK and MESSAGES.DAT hold the mail of an interrupted run, whose packet a new PACKET.QWK has "
    "replaced: move PACKET.BAK and MESSAGES.DAT away - aborted\r\n";
const std::string MessagesOfReplaced =
    "\r\nMESSAGES.DAT holds the messages of an interrupted run, whose packet a new PACKET.QWK has replaced: move "
    "MESSAGES.DAT away - aborted\r\n";
const std::string LooseMessages =
    "\r\nMESSAGES.DAT is not from PACKET.QWK and may hold the only copy of other mail: move MESSAGES.DAT away, with "
    "the index files (*.NDX) - aborted\r\n";
const std::string PutBack =
    "\r\nPACKET.QWK holds no MESSAGES.DAT, and MESSAGES.DAT here may hold its messages: put it back into the packet "
    "(zip PACKET.QWK MESSAGES.DAT) - aborted\r\n";
const std::string TornPutBack =
    "\r\nThe interrupted run's work files are not as it left them, and the packet holds no MESSAGES.DAT; what is "
    "left of its messages is in MESSAGES.DAT: put it back into the packet (zip PACKET.QWK MESSAGES.DAT) - "
    "aborted\r\n";
const std::string LooseNew =
    "\r\nMESSAGES.NEW is not from PACKET.QWK and may hold the only copy of other mail: move MESSAGES.NEW away, with "
    "the index files (*.NDX) - aborted\r\n";

const std::vector<State> States = {
    {"replaced while the run went on", replacedWhileTheRunWentOn},
    {"killed in the pass, then replaced", killedInThePassThenReplaced},
    {"an earlier version's strip run, then replaced", earlierVersionStrippedThenReplaced},
    {"an earlier version's strip run", earlierVersionStripped},
    {"an earlier version's strip run, an index file torn", earlierVersionStrippedIndexTorn},
    {"a MESSAGES.NEW of no journal's", strayMessagesNew},
};
const std::vector<UserStep> Steps = {
    {"follows the message", nullptr},
    {"deletes MSGSIEVE.JNL first", deleteJournal},
};

// What the first run after says, by state, backup and step.
const std::vector<Expected> Refusals = {
    {"replaced while the run went on", true, "follows the message", BackupAndMessages},
    {"replaced while the run went on", false, "follows the message", MessagesOfReplaced},
    {"replaced while the run went on", true, "deletes MSGSIEVE.JNL first", LooseMessages},
    {"replaced while the run went on", false, "deletes MSGSIEVE.JNL first", LooseMessages},
    {"killed in the pass, then replaced", true, "follows the message", MessagesOfReplaced},
    {"killed in the pass, then replaced", false, "follows the message", MessagesOfReplaced},
    {"killed in the pass, then replaced", true, "deletes MSGSIEVE.JNL first", LooseMessages},
    {"killed in the pass, then replaced", false, "deletes MSGSIEVE.JNL first", LooseMessages},
    {"an earlier version's strip run, then replaced", true, "follows the message", BackupAndMessages},
    {"an earlier version's strip run, then replaced", false, "follows the message", MessagesOfReplaced},
    {"an earlier version's strip run, then replaced", true, "deletes MSGSIEVE.JNL first", LooseMessages},
    {"an earlier version's strip run, then replaced", false, "deletes MSGSIEVE.JNL first", LooseMessages},
    // The packet lacks MESSAGES.DAT: with the journal, the run finishes
    // from its work files; without it, they go back into the packet.
    {"an earlier version's strip run", true, "follows the message", ""},
    {"an earlier version's strip run", false, "follows the message", ""},
    {"an earlier version's strip run", true, "deletes MSGSIEVE.JNL first", PutBack},
    {"an earlier version's strip run", false, "deletes MSGSIEVE.JNL first", PutBack},
    // With the backup the run starts again from it; without one, what is
    // left goes back into the packet.
    {"an earlier version's strip run, an index file torn", true, "follows the message", "", {"001.N01"}},
    {"an earlier version's strip run, an index file torn", false, "follows the message", TornPutBack},
    {"an earlier version's strip run, an index file torn", true, "deletes MSGSIEVE.JNL first", PutBack},
    {"an earlier version's strip run, an index file torn", false, "deletes MSGSIEVE.JNL first", PutBack},
    {"a MESSAGES.NEW of no journal's", true, "follows the message", LooseNew},
    {"a MESSAGES.NEW of no journal's", false, "follows the message", LooseNew},
};

const Expected* expectedOf(const State& state, bool backup, const UserStep& step) {
  for (const Expected& e : Refusals)
    if (std::string(e.state) == state.name && e.backup == backup && std::string(e.step) == step.name) return &e;
  return nullptr;
}

// MESSAGES.DAT without the zero blocks that fill out the place of messages
// taken out at its end.
std::string withoutTailFill(std::string messages) {
  while (messages.size() >= 256 && messages.find_first_not_of('\0', messages.size() - 128) == std::string::npos)
    messages.resize(messages.size() - 128);
  return messages;
}

// Where the first packet's mail is kept: the packet as received, its
// MESSAGES.DAT as received, or cleaned, in a file moved away or in the
// packet.
bool firstPacketsMailKept(const TempDir& dir, const TempDir& away, const BoardPacket& first) {
  const std::string received = first.members.front().bytes;
  const std::string cleaned = withoutTailFill(first.cleanedMessages);
  if (away.exists(BackupName) && away.read(BackupName) == first.original) return true;
  for (const char* name : {"MESSAGES.DAT", "MESSAGES.NEW"})
    if (away.exists(name) && (away.read(name) == received || withoutTailFill(away.read(name)) == cleaned)) return true;
  const std::string packed = withoutTailFill(memberBytes(dir.file(PacketName), "MESSAGES.DAT"));
  return packed == cleaned || packed == withoutTailFill(received);
}

TEST(KeepingMail, EveryRefusalHasAWayOutThatLosesNoMessage) {
  ASSERT_EQ(runCommand("/bin/sh", "/", {"-c", "command -v zip"}).exitCode, 0)
      << "the test follows advice to use a zip program: install zip";
  for (const State& state : States) {
    for (bool backup : {true, false}) {
      const Board& b = board(backup);
      for (const UserStep& step : Steps) {
        const Expected* expected = expectedOf(state, backup, step);
        if (!expected) continue;
        const std::string& refusal = expected->refusal;
        SCOPED_TRACE(std::string(state.name) + (backup ? "" : ", Backup=N") + ", the user " + step.name);
        TempDir dir, away;
        const bool nextArrived = state.make(dir, b);
        if (step.before) step.before(dir);

        RunResult refused = sieve(dir);
        if (!refusal.empty()) {
          EXPECT_EQ(refused.exitCode, 1) << refused.console << refused.errors;
          EXPECT_EQ(refused.errors, refusal);
          EXPECT_EQ(refused.errors.find("MSGSIEVE.JNL"), std::string::npos);
          // Followed to the letter, the message leads to a clean run.
          EXPECT_NE(followAdvice(dir, refused.errors, away.path()), "");
          refused = sieve(dir);
        }
        ASSERT_EQ(refused.exitCode, 0) << refused.console << refused.errors;
        EXPECT_TRUE(isValidZip(dir.file(PacketName)));
        if (nextArrived) {
          EXPECT_EQ(memberBytes(dir.file(PacketName), "MESSAGES.DAT"), b.next.cleanedMessages)
              << "the next packet is not cleaned";
        }
        EXPECT_TRUE(firstPacketsMailKept(dir, away, b.first)) << "the first packet's mail is lost";
        EXPECT_EQ(dir.list(), finalFiles(backup, expected->keptAside)) << "the clean run leaves no file of its own";
      }
    }
  }
}

// A run whose directory was renamed while it stood interrupted is known by
// its packet's identity and finished there: this version's run, and an
// earlier version's stopped after its strip run.
TEST(KeepingMail, RunOfARenamedDirectoryIsFinishedThere) {
  const Board& b = board(true);
  for (bool earlierVersion : {false, true}) {
    SCOPED_TRACE(earlierVersion ? "an earlier version's strip run" : "the replace run failed");
    TempDir dir;
    place(dir, b.first);
    standIn(dir, "pkzip", ReplaceRunFails);
    ASSERT_EQ(sieve(dir).exitCode, 1);
    removeStandIns(dir);
    if (earlierVersion) asAfterAnEarlierVersionsStripRun(dir);
    const std::string renamed = dir.path() + "-renamed";
    fs::rename(dir.path(), renamed);
    RunResult again = testing_support::runProgram(sieveRun(renamed));
    const std::string cleaned = memberBytes(renamed + "/" + PacketName, "MESSAGES.DAT");
    const std::string backup = testing_support::readFile(renamed + "/" + BackupName);
    fs::rename(renamed, dir.path());
    ASSERT_EQ(again.exitCode, 0) << again.console << again.errors;
    EXPECT_NE(again.console.find("Finishing an interrupted run: repacking from its work files\r\n"), std::string::npos)
        << again.console;
    EXPECT_EQ(cleaned, b.first.cleanedMessages);
    EXPECT_EQ(backup, b.first.original);
  }
}

// A FIFO where the interrupted run's packet stood, the directory renamed
// and the board's next packet in it: the FIFO is no packet, and is never
// opened so that it could hold the run.
TEST(KeepingMail, FifoWhereTheInterruptedRunsPacketStoodDoesNotHoldTheRun) {
  const Board& b = board(true);
  TempDir dir;
  place(dir, b.first);
  standIn(dir, "pkzip", ReplaceRunFails);
  ASSERT_EQ(sieve(dir).exitCode, 1);
  removeStandIns(dir);
  place(dir, b.next);
  const std::string renamed = dir.path() + "-renamed";
  fs::rename(dir.path(), renamed);
  fs::create_directory(dir.path());
  ASSERT_EQ(mkfifo(dir.file(PacketName).c_str(), 0600), 0);
  RunSpec run = sieveRun(renamed);
  run.timeoutSeconds = 20;
  RunResult again = testing_support::runProgram(run);
  fs::remove_all(dir.path());
  fs::rename(renamed, dir.path());
  EXPECT_EQ(again.exitCode, 1) << again.console << again.errors;
  EXPECT_NE(again.errors.find("which no longer holds them: move MESSAGES.DAT away - aborted"), std::string::npos)
      << again.errors;
  EXPECT_EQ(dir.read(PacketName), b.next.original);
}

}  // namespace
}  // namespace robustness
