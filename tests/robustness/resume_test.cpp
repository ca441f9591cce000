// What a run makes of an interrupted run's journal: it finishes from the
// work files only when the packet is the one recorded and every work file
// matches its record; the board's next packet under the same name, a packet
// replaced during a run, a planted ZIPLIST.NDX, torn work files and a
// journal it cannot read never cost a message or reach outside the
// directory. The interruptions are stood in by archivers in the current
// directory (found before the real ones) that fail, replace the packet or
// end the run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "board_packets.h"
#include "robustness_fixture.h"

namespace robustness {
namespace {

const std::string BackupHolds =
    "\r\nPACKET.BAK holds the packet of an interrupted run, which a new PACKET.QWK has replaced: move PACKET.BAK "
    "away - aborted\r\n";
const std::string WorkFilesHold =
    "\r\nMESSAGES.DAT holds the messages of an interrupted run, whose packet a new PACKET.QWK has replaced: move "
    "MESSAGES.DAT away - aborted\r\n";
const std::string BothHold =
    "\r\nPACKET.BAK and MESSAGES.DAT hold the mail of an interrupted run, whose packet a new PACKET.QWK has "
    "replaced: move PACKET.BAK and MESSAGES.DAT away - aborted\r\n";
const std::string ReplacedMeanwhile =
    "\r\nPACKET.QWK was replaced while the run went on; it is left as it is - aborted\r\n";
const std::string CleaningTheNewOne = "An interrupted run's packet was replaced by another: cleaning the new one\r\n";
const std::string Repacking = "Finishing an interrupted run: repacking from its work files\r\n";

// ---- The board's next packet after a failed archiver run -----------------

// When the run stopped, its packet's mail was in the packet (whole), the
// backup it made and its work files; once the board's next packet takes
// the packet's place, the backup and MESSAGES.DAT are the only copies
// (with an earlier version's run, whose packet had lost MESSAGES.DAT, as
// well). The next run names them and stops; moved away as it says, the
// run after cleans the new packet, and neither packet lost a message.
TEST(NextPacket, AfterAFailedArchiverRunIsNeverMixedWithTheEarlierOne) {
  for (bool backup : {true, false}) {
    const Board& b = board(backup);
    for (bool earlierVersion : {false, true}) {
      SCOPED_TRACE(std::string(earlierVersion ? "an earlier version's strip run" : "the replace run fails") +
                   (backup ? "" : ", Backup=N"));
      TempDir dir, away;
      place(dir, b.first);
      standIn(dir, "pkzip", ReplaceRunFails);
      RunResult first = sieve(dir);
      ASSERT_EQ(first.exitCode, 1) << first.console;
      ASSERT_EQ(journalStage(dir), "backed-up");
      removeStandIns(dir);
      if (earlierVersion) asAfterAnEarlierVersionsStripRun(dir);

      // The board's next packet arrives under the same name.
      place(dir, b.next);
      RunResult again = sieve(dir);
      EXPECT_EQ(again.exitCode, 1) << again.console;
      EXPECT_TRUE(endsWith(again.errors, backup ? BothHold : WorkFilesHold)) << again.errors;
      EXPECT_EQ(dir.read(PacketName), b.next.original);
      // Done as the message says, the next run cleans the new packet.
      EXPECT_NE(followAdvice(dir, again.errors, away.path()), "");
      again = sieve(dir);
      ASSERT_EQ(again.exitCode, 0) << again.console << again.errors;
      EXPECT_NE(again.console.find(CleaningTheNewOne), std::string::npos) << again.console;
      EXPECT_EQ(again.console.find(Repacking), std::string::npos) << again.console;
      expectCleaned(dir, b.next);
      EXPECT_EQ(away.read("MESSAGES.DAT"), b.first.cleanedMessages);
      if (backup) {
        EXPECT_EQ(away.read(BackupName), b.first.original);
        EXPECT_EQ(dir.read(BackupName), b.next.original);
      }
      EXPECT_EQ(dir.list(), finalFiles(backup));
    }
  }
}

// ---- A packet replaced while a run goes on -------------------------------

struct Replacement {
  const char* when;
  const char* tool;
  std::string standIn;
  std::string refusal;  // what the next run says
};

// The first packet's mail is then in the work files (and the backup, once
// made): the next run names them, and once they are moved away as it says,
// the run after cleans the new packet.
TEST(ReplacedPacket, IsLeftAsTheDownloaderLeftItAndCleanedByTheNextRun) {
  const std::string replace = "mv NEXT.QWK " + std::string(PacketName);
  const Replacement cases[] = {
      {"after the extraction", "pkunzip", "\"$REAL\" \"$@\" || exit $?\n" + replace, WorkFilesHold},
      {"after the replace run", "pkzip", "\"$REAL\" \"$@\" || exit $?\n" + replace, BothHold},
  };
  const Board& b = board(true);
  for (const Replacement& c : cases) {
    SCOPED_TRACE(c.when);
    TempDir dir, away;
    place(dir, b.first);
    testing_support::writeFile(dir.file("NEXT.QWK"), b.next.original);
    standIn(dir, c.tool, c.standIn);
    RunResult first = sieve(dir);
    EXPECT_EQ(first.exitCode, 1) << first.console;
    EXPECT_TRUE(endsWith(first.errors, ReplacedMeanwhile)) << first.errors;
    EXPECT_EQ(dir.read(PacketName), b.next.original);
    removeStandIns(dir);

    RunResult again = sieve(dir);
    EXPECT_EQ(again.exitCode, 1) << again.console;
    EXPECT_TRUE(endsWith(again.errors, c.refusal)) << again.errors;
    EXPECT_NE(followAdvice(dir, again.errors, away.path()), "");
    again = sieve(dir);
    ASSERT_EQ(again.exitCode, 0) << again.console << again.errors;
    EXPECT_NE(again.console.find(CleaningTheNewOne), std::string::npos) << again.console;
    expectCleaned(dir, b.next);
    EXPECT_EQ(dir.read(BackupName), b.next.original);
    EXPECT_EQ(away.read("MESSAGES.DAT"), b.first.cleanedMessages);
    if (away.exists(BackupName)) {
      EXPECT_EQ(away.read(BackupName), b.first.original);
    }
    EXPECT_EQ(dir.list(), finalFiles(true));
  }
}

// ---- Interrupted runs left at each stage, then changed -------------------

// Leaves a run of the first packet stopped with its journal at the stage:
// passed (the backup cannot take its name: a directory takes it during the
// extraction, after the run's checks), backed-up (the replace
// run fails), stripped (an earlier version's pack run failed), packed (a
// signal ends the run as its replace run completes).
void stopAt(const TempDir& dir, const std::string& stage) {
  place(dir, board(true).first);
  if (stage == "passed") {
    standIn(dir, "pkunzip", "\"$REAL\" \"$@\" || exit $?\nmkdir " + std::string(BackupName));
  } else if (stage == "backed-up" || stage == "stripped") {
    standIn(dir, "pkzip", ReplaceRunFails);
  } else {
    standIn(dir, "pkzip", "trap '' TERM\n\"$REAL\" \"$@\" || exit $?\nkill -TERM $PPID");
  }
  RunResult first = sieve(dir);
  ASSERT_NE(first.exitCode, 0) << first.console;
  ASSERT_EQ(journalStage(dir), stage == "stripped" ? "backed-up" : stage);
  removeStandIns(dir);
  if (stage == "passed") fs::remove(dir.file(BackupName));
  if (stage == "stripped") asAfterAnEarlierVersionsStripRun(dir);
}

// A ZIPLIST.NDX that names files elsewhere: none of them is packed or
// deleted, whatever the stage.
TEST(PlantedZipList, NeitherAddsNorDeletesFilesOutsideTheDirectory) {
  const BoardPacket& packet = board(true).first;
  for (const char* stage : {"passed", "backed-up", "stripped", "packed"}) {
    SCOPED_TRACE(stage);
    TempDir dir, outside;
    stopAt(dir, stage);
    outside.write("secret", "not for the packet\n");
    dir.write("ZIPLIST.NDX", "PERSONAL.NDX\r\n" + outside.file("secret") + "\r\n../" +
                                 fs::path(outside.path()).filename().string() + "/secret\r\n");
    const std::string planted = dir.read("ZIPLIST.NDX");
    RunResult again = sieve(dir);
    ASSERT_EQ(again.exitCode, 0) << again.console << again.errors;
    EXPECT_EQ(outside.read("secret"), "not for the packet\n");
    expectCleaned(dir, packet);
    EXPECT_EQ(dir.read(BackupName), packet.original);
    // Not the list the run recorded, it is kept aside, where the run could
    // still take its work files; the run that finishes removes it.
    if (std::string(stage) == "packed") {
      EXPECT_EQ(dir.list(), finalFiles(true));
      continue;
    }
    EXPECT_NE(again.console.find("ZIPLIST.NDX is not as the interrupted run left it; it is kept as ZIPLIST.N01\r\n"),
              std::string::npos)
        << again.console;
    EXPECT_EQ(dir.read("ZIPLIST.N01"), planted);
    EXPECT_EQ(dir.list(), finalFiles(true, {"ZIPLIST.N01"}));
  }
}

// A work file torn or changed after the journal recorded it is not taken:
// the run starts again from the packet, or from the backup once the
// packet lacks MESSAGES.DAT; without a backup it stops and keeps all.
// The file torn is kept under another name (it may be no file of the
// run's own), and said so.
TEST(TornWorkFiles, AreNeverPacked) {
  struct Case {
    const char* stage;
    const char* file;
    const char* line;  // what the next run says, or its stop
    const char* keptAs;
  };
  const Case cases[] = {
      {"passed", "MESSAGES.DAT", "Finishing an interrupted run: starting again from the packet\r\n", "MESSAGES.D01"},
      {"passed", "001.NDX", "Finishing an interrupted run: starting again from the packet\r\n", "001.N01"},
      {"backed-up", "MESSAGES.DAT", "Finishing an interrupted run: starting again from the packet\r\n",
       "MESSAGES.D01"},
      {"stripped", "MESSAGES.DAT", "Finishing an interrupted run: starting again from the backup\r\n",
       "MESSAGES.D01"},
      {"stripped", "ZIPLIST.NDX", "Finishing an interrupted run: starting again from the backup\r\n", "ZIPLIST.N01"},
  };
  const BoardPacket& packet = board(true).first;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stage) + ", " + c.file);
    TempDir dir;
    stopAt(dir, c.stage);
    std::string bytes = dir.read(c.file);
    const std::string torn = bytes.substr(0, bytes.size() / 2);
    dir.write(c.file, torn);
    RunResult again = sieve(dir);
    ASSERT_EQ(again.exitCode, 0) << again.console << again.errors;
    EXPECT_NE(again.console.find(c.line + std::string(c.file) + " is not as the interrupted run left it; it is kept as " +
                                 c.keptAs + "\r\n"),
              std::string::npos)
        << again.console;
    expectCleaned(dir, packet);
    EXPECT_EQ(dir.read(BackupName), packet.original);
    EXPECT_EQ(dir.read(c.keptAs), torn);
    EXPECT_EQ(dir.list(), finalFiles(true, {c.keptAs}));
  }

  // Without a backup, after an earlier version's strip run, the work files
  // are all there is: what is left of the messages goes back into the
  // packet, as the run says, and the run after cleans it.
  TempDir dir, away;
  place(dir, board(false).first);
  standIn(dir, "pkzip", ReplaceRunFails);
  ASSERT_EQ(sieve(dir).exitCode, 1);
  removeStandIns(dir);
  asAfterAnEarlierVersionsStripRun(dir);
  dir.write("MESSAGES.DAT", dir.read("MESSAGES.DAT").substr(128));
  const std::string stripped = dir.read(PacketName);
  const std::string left = dir.read("MESSAGES.DAT");
  RunResult again = sieve(dir);
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_TRUE(endsWith(again.errors,
                       "\r\nThe interrupted run's work files are not as it left them, and the packet holds no "
                       "MESSAGES.DAT; what is left of its messages is in MESSAGES.DAT: put it back into the packet "
                       "(zip PACKET.QWK MESSAGES.DAT) - aborted\r\n"))
      << again.errors;
  EXPECT_EQ(dir.read(PacketName), stripped);
  EXPECT_EQ(dir.read("MESSAGES.DAT"), left);
  EXPECT_TRUE(dir.exists("MSGSIEVE.JNL"));
  EXPECT_EQ(followAdvice(dir, again.errors, away.path()), "zip PACKET.QWK MESSAGES.DAT");
  again = sieve(dir);
  ASSERT_EQ(again.exitCode, 0) << again.console << again.errors;
  EXPECT_EQ(memberNames(dir.file(PacketName)).size(), board(false).first.cleanedNames.size());
  EXPECT_EQ(dir.list(), finalFiles(false));
}

// ---- Journal writes that a power cut lost ---------------------------------

// The replace run replaced the packet, and the journal written after it
// did not reach the disk (a power cut keeps the one before): the next run
// knows the packet it packed and finishes.
TEST(LostJournal, AfterThePackRunIsFinishedFromWhatThePacketIs) {
  for (bool backup : {true, false}) {
    SCOPED_TRACE(backup ? "Backup=Y" : "Backup=N");
    const BoardPacket& packet = board(backup).first;
    TempDir dir;
    place(dir, packet);
    standIn(dir, "pkzip",
            "trap '' TERM\ncp MSGSIEVE.JNL BACKED-UP.JNL\n\"$REAL\" \"$@\" || exit $?\nkill -TERM $PPID");
    ASSERT_NE(sieve(dir).exitCode, 0);
    removeStandIns(dir);
    ASSERT_EQ(journalStage(dir), "packed");
    fs::rename(dir.file("BACKED-UP.JNL"), dir.file("MSGSIEVE.JNL"));
    ASSERT_EQ(journalStage(dir), "backed-up");

    RunResult again = sieve(dir);
    ASSERT_EQ(again.exitCode, 0) << again.console << again.errors;
    EXPECT_NE(again.console.find(Repacking), std::string::npos) << again.console;
    expectCleaned(dir, packet);
    if (backup) {
      EXPECT_EQ(dir.read(BackupName), packet.original);
    }
    EXPECT_EQ(dir.list(), finalFiles(backup));
  }
}

// MESSAGES.DAT without the zero blocks that fill out the place of
// messages taken out at its end.
std::string withoutTailFill(std::string messages) {
  while (messages.size() >= 256 && messages.find_first_not_of('\0', messages.size() - 128) == std::string::npos)
    messages.resize(messages.size() - 128);
  return messages;
}

// No journal is synced: a power cut may leave one torn (its name on disk,
// its text not). It is set aside, and so is the MESSAGES.DAT its run made,
// which no record says is the packet's; the packet, whole at every stage,
// is cleaned afresh: the packet received, or the one already cleaned,
// which keeps every message.
TEST(TornJournal, CostsNothing) {
  const BoardPacket& packet = board(true).first;
  for (const char* stage : {"passed", "backed-up", "packed"}) {
    SCOPED_TRACE(stage);
    TempDir dir;
    stopAt(dir, stage);
    dir.write("MSGSIEVE.JNL", "");
    RunResult again = sieve(dir);
    ASSERT_EQ(again.exitCode, 0) << again.console << again.errors;
    EXPECT_EQ(withoutTailFill(memberBytes(dir.file(PacketName), "MESSAGES.DAT")),
              withoutTailFill(packet.cleanedMessages));
    EXPECT_EQ(memberNames(dir.file(PacketName)), packet.cleanedNames);
    EXPECT_EQ(dir.read(BackupName), packet.original);
    if (std::string(stage) == "packed") {
      EXPECT_EQ(dir.list(), finalFiles(true, {"MSGSIEVE.J01"}));
      continue;
    }
    EXPECT_NE(again.console.find("MESSAGES.DAT may hold an interrupted run's messages, whose journal cannot be read; "
                                 "it is kept as MESSAGES.D01\r\n"),
              std::string::npos)
        << again.console;
    EXPECT_EQ(dir.read("MESSAGES.D01"), packet.cleanedMessages);
    EXPECT_EQ(dir.list(), finalFiles(true, {"MESSAGES.D01", "MSGSIEVE.J01"}));
  }
}

// The journal says the backup is made, but the backup's new name did not
// reach the disk (no backup, or the one from before): the backup is made
// again from the packet, which is still whole, before it is replaced.
TEST(LostBackup, IsMadeAgainBeforeThePacketIsReplaced) {
  const Board& b = board(true);
  for (bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "the earlier backup" : "no backup");
    TempDir dir;
    place(dir, b.first);
    standIn(dir, "pkzip", ReplaceRunFails);
    ASSERT_EQ(sieve(dir).exitCode, 1);
    removeStandIns(dir);
    ASSERT_EQ(journalStage(dir), "backed-up");
    fs::remove(dir.file(BackupName));
    if (earlier) testing_support::writeFile(dir.file(BackupName), b.next.original);

    RunResult again = sieve(dir);
    ASSERT_EQ(again.exitCode, 0) << again.console << again.errors;
    EXPECT_NE(again.console.find(Repacking), std::string::npos) << again.console;
    EXPECT_NE(again.console.find("Making backup file:    PACKET.BAK\r\n"), std::string::npos) << again.console;
    expectCleaned(dir, b.first);
    EXPECT_EQ(dir.read(BackupName), b.first.original);
    EXPECT_EQ(dir.list(), finalFiles(true));
  }
}

// A packet whose name holds a newline is finished like any other.
TEST(JournalOfAnyName, IsReadBack) {
  const BoardPacket& packet = board(true).first;
  const std::string name = "NEW\nLINE.QWK";
  TempDir dir;
  place(dir, packet, name);
  standIn(dir, "pkzip", ReplaceRunFails);
  RunSpec run = sieveRunWithStandIns(dir.path(), dir.path());
  run.arguments = {name};
  ASSERT_EQ(testing_support::runProgram(run).exitCode, 1);
  removeStandIns(dir);
  RunResult again = testing_support::runProgram(run);
  ASSERT_EQ(again.exitCode, 0) << again.console << again.errors;
  EXPECT_NE(again.console.find(Repacking), std::string::npos) << again.console;
  EXPECT_TRUE(memberBytes(dir.file(name), "MESSAGES.DAT") == packet.cleanedMessages);
  EXPECT_EQ(dir.read("NEW\nLINE.BAK"), packet.original);
}

// A journal that is no journal is said so and kept aside; the run goes on.
TEST(UnreadableJournal, IsSetAsideAndTheRunGoesOn) {
  const BoardPacket& packet = board(true).first;
  TempDir dir;
  place(dir, packet);
  dir.write("MSGSIEVE.JNL", std::string("MSGSIEVE journal 2\nstage \0passed\n", 33));
  RunResult run = sieve(dir);
  ASSERT_EQ(run.exitCode, 0) << run.console << run.errors;
  EXPECT_NE(run.console.find("Processing packet:     PACKET.QWK\r\nThe journal MSGSIEVE.JNL cannot be read; it is kept "
                             "as MSGSIEVE.J01\r\nExtracting:"),
            std::string::npos)
      << run.console;
  EXPECT_EQ(dir.read("MSGSIEVE.J01"), std::string("MSGSIEVE journal 2\nstage \0passed\n", 33));
  expectCleaned(dir, packet);
  EXPECT_EQ(dir.list(), finalFiles(true, {"MSGSIEVE.J01"}));
}

// The journal of the version before names only the stage and the packet:
// its work files are taken where its packet has plainly lost MESSAGES.DAT
// to its strip run, and a backup of another packet is never overwritten.
TEST(EarlierJournal, IsFinishedWhereThatIsSafe) {
  const Board& b = board(true);
  for (bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "packet replaced" : "same packet");
    TempDir dir;
    place(dir, b.first);
    standIn(dir, "pkzip", ReplaceRunFails);
    ASSERT_EQ(sieve(dir).exitCode, 1);
    removeStandIns(dir);
    asAfterAnEarlierVersionsStripRun(dir);
    dir.write("MSGSIEVE.JNL", "MSGSIEVE journal 1\nstage stripped\nndxfiles Y\npacket " +
                                  fs::canonical(dir.path()).string() + "/" + PacketName + "\n");
    if (replaced) place(dir, b.next);
    RunResult again = sieve(dir);
    if (replaced) {
      EXPECT_EQ(again.exitCode, 1) << again.console;
      EXPECT_TRUE(endsWith(again.errors, BackupHolds)) << again.errors;
      EXPECT_EQ(dir.read(BackupName), b.first.original);
      EXPECT_EQ(dir.read(PacketName), b.next.original);
      TempDir away;
      EXPECT_EQ(followAdvice(dir, again.errors, away.path()), "moved PACKET.BAK");
      again = sieve(dir);
      ASSERT_EQ(again.exitCode, 0) << again.console << again.errors;
      expectCleaned(dir, b.next);
      EXPECT_EQ(away.read(BackupName), b.first.original);
      EXPECT_EQ(dir.list(), finalFiles(true));
      continue;
    }
    ASSERT_EQ(again.exitCode, 0) << again.console << again.errors;
    EXPECT_NE(again.console.find(Repacking), std::string::npos) << again.console;
    expectCleaned(dir, b.first);
    EXPECT_EQ(dir.list(), finalFiles(true));
  }
}

}  // namespace
}  // namespace robustness
