// The resume plan as a table: the interrupted run's stage and journal
// version, the packet now, the work files, the backup and the files at the
// names of MESSAGES.DAT, and what the run does (its plan and console line,
// the files it sets aside) or why it stops (the files that hold mail and
// the step that keeps them).
#include "run/resume.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr const char* Location = "/home/u/mail/PACKET.QWK";
constexpr const char* Elsewhere = "/elsewhere/OTHER.QWK";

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

enum class Work { Match, Torn };
// What is at the names of MESSAGES.DAT in the directory.
enum class Loose {
  Nothing,
  Copy,         // MESSAGES.DAT, a copy of the packet's
  Other,        // MESSAGES.DAT, no copy of it
  OtherAndNew,  // MESSAGES.DAT and MESSAGES.NEW, neither a copy
};

struct Row {
  const char* name;
  int version = 3;
  Stage stage = Stage::None;
  const char* journalPacket = Location;  // the packet the journal names
  PacketIdentity now = Received;         // the packet now
  Work work = Work::Match;
  bool backupRecorded = false;  // the journal records a backup
  PacketIdentity backupNow{};   // the backup beside the packet now
  bool messagesThere = true;    // a MESSAGES.DAT in the directory
  Loose loose = Loose::Nothing;
  bool unreadableJournal = false;
  PacketIdentity journalsPacket{};  // another packet's journal: that packet now
  bool relocated = false;           // the journal names another path, the packet is its own
  const char* backupAmbiguous = nullptr;  // the backup holds two members taken as this file
  // What the run does:
  ResumeKind kind = ResumeKind::Fresh;
  Stage done = Stage::None;
  const char* line = nullptr;  // the console line, or the start of the refusal
  bool refused = false;
  const char* step = nullptr;                // the refusal's step, as its end says it
  std::vector<std::string> setAside = {};    // the files kept under other names
};

ResumeFacts factsOf(const Row& row) {
  ResumeFacts facts;
  facts.location = Location;
  facts.shown = "PACKET.QWK";
  facts.backupShown = "PACKET.BAK";
  facts.file = "PACKET.QWK";
  facts.backupFile = "PACKET.BAK";
  facts.packet = row.now;
  facts.packetFacts.readable = row.now.readable;
  facts.packetFacts.hasMessages = row.now.hasMessages;
  facts.packetFacts.cleaned = row.now == Packed;
  if (row.loose != Loose::Nothing) facts.loose.push_back({"MESSAGES.DAT", row.loose == Loose::Copy});
  if (row.loose == Loose::OtherAndNew) facts.loose.push_back({"MESSAGES.NEW", false});
  facts.unreadableJournal = row.unreadableJournal;
  if (row.stage == Stage::None) return facts;
  Journal& journal = facts.journal;
  journal.version = row.version;
  journal.stage = row.stage;
  journal.packet = row.journalPacket;
  journal.identity = row.stage >= Stage::Packed ? Packed : row.stage == Stage::Stripped ? Stripped : Received;
  if (row.backupRecorded) journal.backup = Backup;
  if (row.version > 1 && row.stage >= Stage::Passed)
    journal.files = {{"ZIP.LOG", false, 0, 0}, {"MESSAGES.DAT", true, 4096, 0x2222}};
  facts.journalsPacket = row.journalsPacket;
  facts.relocated = row.relocated;
  facts.backup = row.backupNow;
  facts.backupAmbiguous = row.backupAmbiguous;
  facts.workFilesMatch = row.work == Work::Match && row.stage != Stage::Started;
  if (row.work == Work::Torn) facts.mismatched = {"MESSAGES.DAT"};
  facts.messagesThere = row.messagesThere;
  return facts;
}

const char* const Restarting = "Finishing an interrupted run: starting again from the packet\r\n";
const char* const FromBackup = "Finishing an interrupted run: starting again from the backup\r\n";
const char* const Finishing = "Finishing an interrupted run: repacking from its work files\r\n";
const char* const Replaced = "An interrupted run's packet was replaced by another: cleaning the new one\r\n";
const char* const BothHold = "\r\nPACKET.BAK and MESSAGES.DAT hold the mail of an interrupted run, whose packet a new";
const char* const MessagesHold = "\r\nMESSAGES.DAT holds the messages of an interrupted run, whose packet a new";
const char* const MoveBoth = ": move PACKET.BAK and MESSAGES.DAT away - aborted\r\n";
const char* const MoveMessages = ": move MESSAGES.DAT away - aborted\r\n";
const char* const PutBack = "(zip PACKET.QWK MESSAGES.DAT) - aborted\r\n";

const std::vector<Row> Rows = {
    // No journal: the packet is cleaned afresh, unless MESSAGES.DAT holds
    // what the packet does not.
    {.name = "NoJournal"},
    {.name = "NoJournalCopyOfThePacketsMessages", .loose = Loose::Copy},
    {.name = "NoJournalOtherMessages", .loose = Loose::Other,
     .line = "\r\nMESSAGES.DAT is not from PACKET.QWK", .refused = true,
     .step = ": move MESSAGES.DAT away, with the index files (*.NDX) - aborted\r\n"},
    {.name = "NoJournalOtherMessagesAndNew", .loose = Loose::OtherAndNew,
     .line = "\r\nMESSAGES.DAT and MESSAGES.NEW are not from PACKET.QWK", .refused = true,
     .step = ": move MESSAGES.DAT and MESSAGES.NEW away, with the index files (*.NDX) - aborted\r\n"},
    {.name = "NoJournalPacketWithoutMessages", .now = Stripped, .loose = Loose::Other,
     .line = "\r\nPACKET.QWK holds no MESSAGES.DAT, and MESSAGES.DAT here may hold its messages", .refused = true,
     .step = PutBack},
    {.name = "UnreadableJournal", .loose = Loose::Other, .unreadableJournal = true, .setAside = {"MESSAGES.DAT"}},
    // Another packet's journal.
    {.name = "AnotherPacketsRunWhole", .stage = Stage::BackedUp, .journalPacket = Elsewhere, .loose = Loose::Other,
     .journalsPacket = Received},
    {.name = "AnotherPacketsRunGone", .stage = Stage::BackedUp, .journalPacket = Elsewhere, .loose = Loose::Other,
     .line = "\r\nMESSAGES.DAT holds the messages of an interrupted run on /elsewhere/OTHER.QWK, which no longer",
     .refused = true, .step = MoveMessages},
    {.name = "AnotherPacketsRunGoneLeavingNothing", .stage = Stage::BackedUp, .journalPacket = Elsewhere},
    {.name = "AnotherPacketsRunPacked", .stage = Stage::Packed, .journalPacket = Elsewhere, .loose = Loose::Other},
    // The journal's packet found by its identity under another path.
    {.name = "Relocated", .stage = Stage::BackedUp, .journalPacket = "/old/mail/PACKET.QWK", .backupRecorded = true,
     .backupNow = Backup, .relocated = true, .kind = ResumeKind::Continue, .done = Stage::BackedUp,
     .line = Finishing},
    // This program's own journals: the packet was whole at every stage.
    {.name = "StartedOnly", .stage = Stage::Started, .kind = ResumeKind::Restart, .line = Restarting},
    {.name = "Passed", .stage = Stage::Passed, .kind = ResumeKind::Continue, .done = Stage::Passed,
     .line = Finishing},
    {.name = "PassedWorkFilesTorn", .stage = Stage::Passed, .work = Work::Torn, .kind = ResumeKind::Restart,
     .line = Restarting, .setAside = {"MESSAGES.DAT"}},
    {.name = "BackedUp", .stage = Stage::BackedUp, .backupRecorded = true, .backupNow = Backup,
     .kind = ResumeKind::Continue, .done = Stage::BackedUp, .line = Finishing},
    {.name = "BackedUpBackupLost", .stage = Stage::BackedUp, .backupRecorded = true, .kind = ResumeKind::Continue,
     .done = Stage::Passed, .line = Finishing},
    {.name = "BackedUpWithoutBackup", .stage = Stage::BackedUp, .kind = ResumeKind::Continue,
     .done = Stage::BackedUp, .line = Finishing},
    {.name = "BackedUpAndReplaced", .stage = Stage::BackedUp, .now = Packed, .backupRecorded = true,
     .backupNow = Backup, .loose = Loose::Copy, .kind = ResumeKind::Continue, .done = Stage::Packed,
     .line = Finishing},
    {.name = "PassedJournalLostAfterTheReplace", .stage = Stage::Passed, .now = Packed, .loose = Loose::Copy,
     .kind = ResumeKind::Continue, .done = Stage::Packed, .line = Finishing},
    // The board's next packet in its place before its mail reached it.
    {.name = "NextPacketArrived", .stage = Stage::BackedUp, .now = Another, .backupRecorded = true,
     .backupNow = Backup, .loose = Loose::Other, .line = BothHold, .refused = true, .step = MoveBoth},
    {.name = "NextPacketArrivedWorkFilesMoved", .stage = Stage::BackedUp, .now = Another, .backupRecorded = true,
     .backupNow = Backup, .line = "\r\nPACKET.BAK holds the packet of an interrupted run", .refused = true,
     .step = ": move PACKET.BAK away - aborted\r\n"},
    {.name = "NextPacketArrivedWithoutBackup", .stage = Stage::BackedUp, .now = Another, .loose = Loose::Other,
     .line = MessagesHold, .refused = true, .step = MoveMessages},
    {.name = "NextPacketArrivedAllMoved", .stage = Stage::BackedUp, .now = Another, .backupRecorded = true,
     .line = Replaced},
    {.name = "NextPacketArrivedBackupNotTheRuns", .stage = Stage::BackedUp, .now = Another, .backupRecorded = true,
     .backupNow = Another, .line = Replaced},
    {.name = "NextPacketDuringThePass", .stage = Stage::Started, .now = Another, .loose = Loose::OtherAndNew,
     .line = "\r\nMESSAGES.DAT and MESSAGES.NEW hold the messages of an interrupted run", .refused = true,
     .step = ": move MESSAGES.DAT and MESSAGES.NEW away - aborted\r\n"},
    {.name = "NextPacketAfterTheRunTornWorkFiles", .stage = Stage::Passed, .now = Another, .work = Work::Torn,
     .loose = Loose::Other, .line = MessagesHold, .refused = true, .step = MoveMessages},
    {.name = "Packed", .stage = Stage::Packed, .now = Packed, .backupRecorded = true, .backupNow = Backup,
     .kind = ResumeKind::Continue, .done = Stage::Packed, .line = Finishing},
    // Once the mail reached the packet, the next packet replaced a cleaned
    // one, as after a complete run.
    {.name = "PackedThenReplaced", .stage = Stage::Packed, .now = Another, .backupRecorded = true,
     .backupNow = Backup, .loose = Loose::Other, .line = Replaced},
    // The version whose strip and pack were two runs.
    {.name = "EarlierAnotherPacketsRun", .version = 2, .stage = Stage::BackedUp, .journalPacket = Elsewhere,
     .backupRecorded = true, .backupNow = Backup, .journalsPacket = Stripped,
     .line = "\r\nAn interrupted run on /elsewhere/OTHER.QWK is unfinished", .refused = true},
    {.name = "EarlierAnotherPacketsRunGone", .version = 2, .stage = Stage::Stripped, .journalPacket = Elsewhere,
     .loose = Loose::Other, .line = "\r\nMESSAGES.DAT holds the messages of an interrupted run on /elsewhere",
     .refused = true, .step = MoveMessages},
    {.name = "EarlierStripped", .version = 2, .stage = Stage::BackedUp, .now = Stripped, .backupRecorded = true,
     .backupNow = Backup, .kind = ResumeKind::Continue, .done = Stage::Stripped, .line = Finishing},
    {.name = "EarlierStrippedTorn", .version = 2, .stage = Stage::BackedUp, .now = Stripped, .work = Work::Torn,
     .backupRecorded = true, .backupNow = Backup, .kind = ResumeKind::RestartFromBackup, .line = FromBackup,
     .setAside = {"MESSAGES.DAT"}},
    {.name = "EarlierStrippedTornAmbiguousBackup", .version = 2, .stage = Stage::BackedUp, .now = Stripped,
     .work = Work::Torn, .backupRecorded = true, .backupNow = Backup, .backupAmbiguous = "CONTROL.DAT",
     .line = "\r\nPACKET.BAK holds more than one member taken as CONTROL.DAT; it is left as it is", .refused = true},
    {.name = "EarlierStrippedTornNoBackup", .version = 2, .stage = Stage::BackedUp, .now = Stripped,
     .work = Work::Torn, .line = "\r\nThe interrupted run's work files are not as it left them", .refused = true,
     .step = PutBack},
    {.name = "EarlierStrippedNoBackupNothingLeft", .version = 2, .stage = Stage::BackedUp, .now = Stripped,
     .work = Work::Torn, .messagesThere = false, .setAside = {"MESSAGES.DAT"}},
    {.name = "EarlierStageStripped", .version = 2, .stage = Stage::Stripped, .now = Stripped, .backupRecorded = true,
     .backupNow = Backup, .kind = ResumeKind::Continue, .done = Stage::Stripped, .line = Finishing},
    {.name = "EarlierNextPacketBackupHolds", .version = 2, .stage = Stage::Stripped, .now = Another,
     .backupRecorded = true, .backupNow = Backup, .loose = Loose::Other, .line = BothHold, .refused = true,
     .step = MoveBoth},
    {.name = "EarlierNextPacketWorkFilesHold", .version = 2, .stage = Stage::Stripped, .now = Another,
     .loose = Loose::Other, .line = MessagesHold, .refused = true, .step = MoveMessages},
    {.name = "EarlierNextPacketNothingHolds", .version = 2, .stage = Stage::Stripped, .now = Another,
     .work = Work::Torn, .line = Replaced, .setAside = {"MESSAGES.DAT"}},
    // The version before that, which recorded no identities.
    {.name = "FirstVersionStripped", .version = 1, .stage = Stage::Stripped, .now = Stripped,
     .kind = ResumeKind::Continue, .done = Stage::Stripped, .line = Finishing},
    {.name = "FirstVersionStrippedMessagesGone", .version = 1, .stage = Stage::Stripped, .now = Stripped,
     .backupRecorded = true, .backupNow = Backup, .messagesThere = false,
     .line = "\r\nThe interrupted run's MESSAGES.DAT is gone; PACKET.BAK holds", .refused = true,
     .step = "(cp PACKET.BAK PACKET.QWK) - aborted\r\n"},
    {.name = "FirstVersionBackupOfAnother", .version = 1, .stage = Stage::BackedUp, .backupRecorded = true,
     .backupNow = Another, .line = "\r\nPACKET.BAK holds the packet of an interrupted run", .refused = true,
     .step = ": move PACKET.BAK away - aborted\r\n"},
    {.name = "FirstVersionPacked", .version = 1, .stage = Stage::Packed, .now = Packed, .kind = ResumeKind::Continue,
     .done = Stage::Packed, .line = Finishing},
    {.name = "FirstVersionPackedThenReplaced", .version = 1, .stage = Stage::Packed, .now = Another,
     .line = Replaced},
};

std::vector<std::string> namesOf(const std::vector<SetAside>& files) {
  std::vector<std::string> names;
  for (const SetAside& file : files) names.push_back(file.name);
  return names;
}

TEST(ResumePlan, IsTheRowOfItsFacts) {
  for (const Row& row : Rows) {
    SCOPED_TRACE(row.name);
    const ResumePlan plan = planResume(factsOf(row));
    if (row.refused) {
      EXPECT_EQ(plan.refusal.rfind(row.line, 0), 0u) << plan.refusal;
      EXPECT_TRUE(plan.refusal.ends_with(row.step ? row.step : " - aborted\r\n")) << plan.refusal;
      EXPECT_EQ(plan.refusal.find("MSGSIEVE.JNL"), std::string::npos) << "no advice to delete the journal";
      continue;
    }
    EXPECT_EQ(plan.refusal, "");
    EXPECT_EQ(plan.kind, row.kind);
    EXPECT_EQ(plan.done, row.done);
    EXPECT_STREQ(plan.line ? plan.line : "(none)", row.line ? row.line : "(none)");
    EXPECT_EQ(namesOf(plan.setAside), row.setAside);
    if (plan.kind == ResumeKind::Continue) {
      EXPECT_EQ(plan.journal.identity, row.now) << "the run goes on with the packet as it is";
      EXPECT_EQ(plan.journal.packet, Location) << "and where it is";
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
  for (const Row& row : Rows) {
    if (std::string(row.name) != "BackedUpBackupLost") continue;
    EXPECT_FALSE(planResume(factsOf(row)).journal.backup.has_value());
    return;
  }
  FAIL() << "no row BackedUpBackupLost";
}

// The members the extraction would take as one file, by the archivers'
// rules: base name, ASCII case aside, "/" or "\" or ".." before it.
TEST(AmbiguousMembers, AreThoseTakenAsOneFile) {
  struct Case {
    std::vector<std::string> names;
    const char* file;  // nullptr: none
    std::vector<std::string> members;
  };
  const std::vector<Case> cases = {
      {{"MESSAGES.DAT", "CONTROL.DAT", "001.NDX", "HEADERS.DAT"}, nullptr, {}},
      {{"MESSAGES.DAT", "MESSAGES.DAT"}, "MESSAGES.DAT", {"MESSAGES.DAT", "MESSAGES.DAT"}},
      {{"CONTROL.DAT", "messages.dat", "MESSAGES.DAT"}, "MESSAGES.DAT", {"messages.dat", "MESSAGES.DAT"}},
      {{"../MESSAGES.DAT", "MESSAGES.DAT"}, "MESSAGES.DAT", {"../MESSAGES.DAT", "MESSAGES.DAT"}},
      {{"sub\\Messages.Dat", "MESSAGES.DAT"}, "MESSAGES.DAT", {"sub\\Messages.Dat", "MESSAGES.DAT"}},
      {{"MESSAGES.DAT", "control.dat", "old/CONTROL.DAT"}, "CONTROL.DAT", {"control.dat", "old/CONTROL.DAT"}},
      {{"MESSAGES.DAT", "HEADERS.DAT", "x/headers.dat"}, "HEADERS.DAT", {"HEADERS.DAT", "x/headers.dat"}},
      {{"VOTING.DAT", "C:VOTING.DAT"}, "VOTING.DAT", {"VOTING.DAT", "C:VOTING.DAT"}},
      // A directory's entry is none; nor are names that only look alike.
      {{"MESSAGES.DAT/", "MESSAGES.DAT", "MESSAGES.DAT.BAK", "MESSAGES.DA", "MESSAGES.DAT "}, nullptr, {}},
      // Of several, the first file of the run's order is named.
      {{"control.dat", "CONTROL.DAT", "messages.dat", "MESSAGES.DAT"}, "MESSAGES.DAT",
       {"messages.dat", "MESSAGES.DAT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.front() + ", " + c.names.back());
    AmbiguousMembers found = ambiguousMembers(c.names);
    EXPECT_STREQ(found.file ? found.file : "(none)", c.file ? c.file : "(none)");
    EXPECT_EQ(found.members, c.members);
  }
}

}  // namespace
