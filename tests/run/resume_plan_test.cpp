// The resume plan as a table: the interrupted run's stage and journal
// version, the packet now, the work files and the backup, and what the
// run does (its plan and console line) or why it stops.
#include "run/resume.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr const char* Location = "/home/u/mail/PACKET.QWK";

// A packet with MESSAGES.DAT (crc) beside the members that stay (kept).
PacketIdentity packetOf(std::uint64_t inode, bool messages, std::uint32_t crc = 0x1111, std::uint32_t kept = 0xbeef) {
  PacketIdentity id;
  id.file.present = true;
  id.file.device = 8;
  id.file.inode = inode;
  id.file.size = 1000 + static_cast<std::int64_t>(inode);
  id.readable = true;
  id.hasMessages = messages;
  id.messagesCrc = messages ? crc : 0;
  id.messagesSize = messages ? 4096 : 0;
  id.keptDigest = kept;
  return id;
}

const PacketIdentity Received = packetOf(1, true);
const PacketIdentity Stripped = packetOf(2, false);
const PacketIdentity Packed = packetOf(3, true, 0x2222);  // MESSAGES.DAT the run made
const PacketIdentity Another = packetOf(4, true, 0x3333, 0xcafe);
const PacketIdentity Backup = packetOf(5, true);
const PacketIdentity None{};

enum class Work { Match, Torn };

struct Row {
  const char* name;
  int version;
  Stage stage;
  const char* journalPacket;  // the packet the journal names
  PacketIdentity now;         // the packet now
  Work work;
  bool backupRecorded;        // the journal records a backup
  PacketIdentity backupNow;   // the backup beside the packet now
  bool messagesThere = true;  // (version 1) a MESSAGES.DAT in the directory
  // What the run does:
  ResumeKind kind = ResumeKind::Fresh;
  Stage done = Stage::None;
  const char* line = nullptr;  // the console line, or the start of the refusal
  bool refused = false;
};

ResumeFacts factsOf(const Row& row) {
  ResumeFacts facts;
  facts.location = Location;
  facts.shown = "PACKET.QWK";
  facts.backupShown = "PACKET.BAK";
  facts.packet = row.now;
  facts.packetFacts.hasMessages = row.now.hasMessages;
  facts.packetFacts.cleaned = row.now == Packed;
  if (row.stage == Stage::None) return facts;
  Journal& journal = facts.journal;
  journal.version = row.version;
  journal.stage = row.stage;
  journal.packet = row.journalPacket;
  journal.identity = row.stage >= Stage::Packed ? Packed : row.stage == Stage::Stripped ? Stripped : Received;
  if (row.backupRecorded) journal.backup = Backup;
  if (row.version > 1 && row.stage >= Stage::Passed)
    journal.files = {{"ZIP.LOG", false, 0, 0}, {"MESSAGES.DAT", true, 4096, 0x2222}};
  facts.backup = row.backupNow;
  facts.workFilesMatch = row.work == Work::Match;
  facts.messagesThere = row.messagesThere;
  return facts;
}

const char* const Restarting = "Finishing an interrupted run: starting again from the packet\r\n";
const char* const FromBackup = "Finishing an interrupted run: starting again from the backup\r\n";
const char* const Finishing = "Finishing an interrupted run: repacking from its work files\r\n";
const char* const Replaced = "An interrupted run's packet was replaced by another: cleaning the new one\r\n";

const std::vector<Row> Rows = {
    {"NoJournal", 3, Stage::None, "", Received, Work::Match, false, None},
    // This program's own journals: the packet was whole at every stage.
    {"AnotherPacketsRun", 3, Stage::BackedUp, "/elsewhere/OTHER.QWK", Received, Work::Match, true, Backup},
    {"StartedOnly", 3, Stage::Started, Location, Received, Work::Match, false, None, true, ResumeKind::Restart,
     Stage::None, Restarting},
    {"Passed", 3, Stage::Passed, Location, Received, Work::Match, false, None, true, ResumeKind::Continue,
     Stage::Passed, Finishing},
    {"PassedWorkFilesTorn", 3, Stage::Passed, Location, Received, Work::Torn, false, None, true,
     ResumeKind::Restart, Stage::None, Restarting},
    {"BackedUp", 3, Stage::BackedUp, Location, Received, Work::Match, true, Backup, true, ResumeKind::Continue,
     Stage::BackedUp, Finishing},
    {"BackedUpBackupLost", 3, Stage::BackedUp, Location, Received, Work::Match, true, None, true,
     ResumeKind::Continue, Stage::Passed, Finishing},
    {"BackedUpWithoutBackup", 3, Stage::BackedUp, Location, Received, Work::Match, false, None, true,
     ResumeKind::Continue, Stage::BackedUp, Finishing},
    {"BackedUpAndReplaced", 3, Stage::BackedUp, Location, Packed, Work::Match, true, Backup, true,
     ResumeKind::Continue, Stage::Packed, Finishing},
    {"PassedJournalLostAfterTheReplace", 3, Stage::Passed, Location, Packed, Work::Match, false, None, true,
     ResumeKind::Continue, Stage::Packed, Finishing},
    {"NextPacketArrived", 3, Stage::BackedUp, Location, Another, Work::Match, true, Backup, true, ResumeKind::Fresh,
     Stage::None, Replaced},
    {"NextPacketArrivedWithoutBackup", 3, Stage::BackedUp, Location, Another, Work::Match, false, None, true,
     ResumeKind::Fresh, Stage::None, Replaced},
    {"Packed", 3, Stage::Packed, Location, Packed, Work::Match, true, Backup, true, ResumeKind::Continue,
     Stage::Packed, Finishing},
    {"PackedThenReplaced", 3, Stage::Packed, Location, Another, Work::Match, true, Backup, true, ResumeKind::Fresh,
     Stage::None, Replaced},
    // The version whose strip and pack were two runs.
    {"EarlierAnotherPacketsRun", 2, Stage::BackedUp, "/elsewhere/OTHER.QWK", Received, Work::Match, true, Backup,
     true, ResumeKind::Fresh, Stage::None, "\r\nAn interrupted run on /elsewhere/OTHER.QWK is unfinished", true},
    {"EarlierStripped", 2, Stage::BackedUp, Location, Stripped, Work::Match, true, Backup, true,
     ResumeKind::Continue, Stage::Stripped, Finishing},
    {"EarlierStrippedTorn", 2, Stage::BackedUp, Location, Stripped, Work::Torn, true, Backup, true,
     ResumeKind::RestartFromBackup, Stage::None, FromBackup},
    {"EarlierStrippedTornNoBackup", 2, Stage::BackedUp, Location, Stripped, Work::Torn, false, None, true,
     ResumeKind::Fresh, Stage::None, "\r\nThe interrupted run's work files are not as it left them", true},
    {"EarlierStageStripped", 2, Stage::Stripped, Location, Stripped, Work::Match, true, Backup, true,
     ResumeKind::Continue, Stage::Stripped, Finishing},
    {"EarlierNextPacketBackupHolds", 2, Stage::Stripped, Location, Another, Work::Match, true, Backup, true,
     ResumeKind::Fresh, Stage::None, "\r\nPACKET.BAK holds the packet of an interrupted run", true},
    {"EarlierNextPacketWorkFilesHold", 2, Stage::Stripped, Location, Another, Work::Match, false, None, true,
     ResumeKind::Fresh, Stage::None, "\r\nMESSAGES.DAT holds the messages of an interrupted run", true},
    {"EarlierNextPacketNothingHolds", 2, Stage::Stripped, Location, Another, Work::Torn, false, None, true,
     ResumeKind::Fresh, Stage::None, Replaced},
    // The version before that, which recorded no identities.
    {"FirstVersionStripped", 1, Stage::Stripped, Location, Stripped, Work::Match, false, None, true,
     ResumeKind::Continue, Stage::Stripped, Finishing},
    {"FirstVersionStrippedMessagesGone", 1, Stage::Stripped, Location, Stripped, Work::Match, true, Backup, false,
     ResumeKind::Fresh, Stage::None, "\r\nThe interrupted run's MESSAGES.DAT is gone; PACKET.BAK holds", true},
    {"FirstVersionBackupOfAnother", 1, Stage::BackedUp, Location, Received, Work::Match, true, Another, true,
     ResumeKind::Fresh, Stage::None, "\r\nPACKET.BAK holds the packet of an interrupted run", true},
    {"FirstVersionPacked", 1, Stage::Packed, Location, Packed, Work::Match, false, None, true,
     ResumeKind::Continue, Stage::Packed, Finishing},
    {"FirstVersionPackedThenReplaced", 1, Stage::Packed, Location, Another, Work::Match, false, None, true,
     ResumeKind::Fresh, Stage::None, Replaced},
};

TEST(ResumePlan, IsTheRowOfItsFacts) {
  for (const Row& row : Rows) {
    SCOPED_TRACE(row.name);
    const ResumePlan plan = planResume(factsOf(row));
    if (row.refused) {
      EXPECT_EQ(plan.refusal.rfind(row.line, 0), 0u) << plan.refusal;
      EXPECT_TRUE(plan.refusal.ends_with(" - aborted\r\n")) << plan.refusal;
      continue;
    }
    EXPECT_EQ(plan.refusal, "");
    EXPECT_EQ(plan.kind, row.kind);
    EXPECT_EQ(plan.done, row.done);
    EXPECT_STREQ(plan.line ? plan.line : "(none)", row.line ? row.line : "(none)");
    if (plan.kind == ResumeKind::Continue) {
      EXPECT_EQ(plan.journal.identity, row.now) << "the run goes on with the packet as it is";
      EXPECT_EQ(plan.recordWorkFiles, row.version == 1 && row.done != Stage::Packed);
    }
    if (plan.kind != ResumeKind::Continue && row.stage != Stage::None && row.version > 1 && row.stage >= Stage::Passed) {
      EXPECT_FALSE(plan.stale.empty()) << "the interrupted run's work files go";
    }
  }
}

// Where the backup lost its name to a power cut, it is made again: the
// plan forgets it.
TEST(ResumePlan, BackupLostIsMadeAgain) {
  const Row& row = Rows[6];
  ASSERT_STREQ(row.name, "BackedUpBackupLost");
  EXPECT_FALSE(planResume(factsOf(row)).journal.backup.has_value());
}

}  // namespace
