// What a run makes of an interrupted run's journal.
#include "run/resume.h"

#include <cstdio>
#include <utility>

#include "host/files.h"
#include "qwk/work_names.h"
#include "run/work_files.h"

namespace {

constexpr const char* RestartingRun = "Finishing an interrupted run: starting again from the packet\r\n";
constexpr const char* RestartingFromBackup = "Finishing an interrupted run: starting again from the backup\r\n";
constexpr const char* FinishingRun = "Finishing an interrupted run: repacking from its work files\r\n";
constexpr const char* PacketReplaced = "An interrupted run's packet was replaced by another: cleaning the new one\r\n";
constexpr const char* OtherRunUnfinished =
    "\r\nAn interrupted run on %s is unfinished: run MSGSIEVE on that packet first - aborted\r\n";
constexpr const char* BackupHoldsEarlier =
    "\r\n%s holds the packet of an interrupted run, which a new %s has replaced: move it away, or delete "
    "MSGSIEVE.JNL - aborted\r\n";
constexpr const char* WorkFilesHoldEarlier =
    "\r\nMESSAGES.DAT holds the messages of an interrupted run, whose packet a new %s has replaced: move it "
    "away, or delete MSGSIEVE.JNL - aborted\r\n";
constexpr const char* WorkFilesDamaged =
    "\r\nThe interrupted run's work files are not as it left them, and the packet holds no MESSAGES.DAT - "
    "aborted\r\n";
constexpr const char* WorkFilesGone =
    "\r\nThe interrupted run's MESSAGES.DAT is gone; %s holds the packet as it was - aborted\r\n";
constexpr const char* MessagesName = work_names::Messages;

std::string formatted(const char* format, const std::string& first, const std::string& second = "") {
  std::string text(1024 + first.size() + second.size(), '\0');
  int length = std::snprintf(text.data(), text.size(), format, first.c_str(), second.c_str());
  text.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  return text;
}

ResumePlan refuse(std::string line) {
  ResumePlan plan;
  plan.refusal = std::move(line);
  return plan;
}

// The stages after which the packet of a run whose strip and pack were two
// archiver runs may lack its MESSAGES.DAT. This program's own never does.
bool mayLackMessages(const Journal& journal) {
  return journal.version < 3 && (journal.stage == Stage::BackedUp || journal.stage == Stage::Stripped);
}

// The stages after which the interrupted run may have replaced the packet
// (a journal written after it may not have reached the disk).
bool mayHaveRepacked(Stage stage) {
  return stage == Stage::Passed || stage == Stage::BackedUp || stage == Stage::Stripped;
}

ResumePlan fresh(const ResumeFacts& facts, const char* line = nullptr) {
  ResumePlan plan;
  plan.line = line;
  plan.stale = facts.journal.files;
  plan.sideFiles = facts.packetFacts.sideFiles;
  return plan;
}

ResumePlan continueAfter(Journal journal, Stage done, const PacketIdentity& packet) {
  ResumePlan plan;
  plan.kind = ResumeKind::Continue;
  plan.done = done;
  plan.line = FinishingRun;
  journal.identity = packet;
  plan.sideFiles = sideFilesAmong(journal.files);
  plan.journal = std::move(journal);
  return plan;
}

bool backupAsRecorded(const ResumeFacts& facts) {
  return facts.journal.backup && facts.backup == *facts.journal.backup;
}

// The work files are of no use: the packet again from the start, or its
// backup when the packet has lost MESSAGES.DAT.
ResumePlan startAgain(const ResumeFacts& facts) {
  ResumePlan plan = fresh(facts, RestartingRun);
  plan.kind = ResumeKind::Restart;
  if (facts.packet.hasMessages) return plan;
  if (!backupAsRecorded(facts)) return refuse(WorkFilesDamaged);
  plan.kind = ResumeKind::RestartFromBackup;
  plan.line = RestartingFromBackup;
  plan.journal = facts.journal;
  plan.journal.identity = facts.packet;
  plan.sideFiles = facts.backupSideFiles;
  return plan;
}

// Another packet stands where the interrupted run's was. When that run
// may have taken the old messages out of its packet, their only copy may
// be the backup it made, or its work files: neither is overwritten.
ResumePlan replaced(const ResumeFacts& facts) {
  if (mayLackMessages(facts.journal)) {
    if (backupAsRecorded(facts)) return refuse(formatted(BackupHoldsEarlier, facts.backupShown, facts.shown));
    if (!facts.journal.backup && facts.workFilesMatch) return refuse(formatted(WorkFilesHoldEarlier, facts.shown));
  }
  return fresh(facts, PacketReplaced);
}

// The journal says backed-up, the packet is still whole, and the backup
// is not the one recorded (its new name did not reach the disk before a
// power cut): the backup is made again before the packet is replaced, as
// the settings now ask.
ResumePlan backupAgain(Journal journal, const PacketIdentity& now) {
  journal.backup.reset();
  return continueAfter(std::move(journal), Stage::Passed, now);
}

ResumePlan planCurrent(const ResumeFacts& facts) {
  const Journal& journal = facts.journal;
  const PacketIdentity& now = facts.packet;
  if (now == journal.identity) {
    if (journal.stage == Stage::Packed) return continueAfter(journal, Stage::Packed, now);
    if (journal.stage == Stage::Started || !facts.workFilesMatch) return startAgain(facts);
    if (journal.stage == Stage::BackedUp && journal.backup && now.hasMessages && !backupAsRecorded(facts))
      return backupAgain(journal, now);
    return continueAfter(journal, journal.stage, now);
  }
  // The archiver run ended, the journal was not written after it (or did
  // not reach the disk): an earlier version's strip run, or the pack run.
  if (journal.stage == Stage::BackedUp && isStrippedFrom(now, journal.identity)) {
    if (facts.workFilesMatch) return continueAfter(journal, Stage::Stripped, now);
    return startAgain(facts);
  }
  const WorkFile* messages = findWorkFile(journal.files, MessagesName);
  if (mayHaveRepacked(journal.stage) && messages && messages->recorded &&
      isPackedFrom(now, journal.identity, static_cast<std::uint64_t>(messages->size), messages->crc))
    return continueAfter(journal, Stage::Packed, now);
  return replaced(facts);
}

// A backup beside the packet that is no copy of it.
bool backupIsAnother(const ResumeFacts& facts) {
  const PacketIdentity& backup = facts.backup;
  const PacketIdentity& now = facts.packet;
  return backup.file.present && (backup.hasMessages != now.hasMessages || backup.messagesCrc != now.messagesCrc ||
                                 backup.messagesSize != now.messagesSize || backup.keptDigest != now.keptDigest);
}

// The version before recorded no identities: its work files are taken
// only where its packet has plainly lost MESSAGES.DAT to its strip run.
ResumePlan planEarlier(const ResumeFacts& facts) {
  const Journal& journal = facts.journal;
  if (mayLackMessages(journal)) {
    if (!facts.packet.hasMessages) {
      if (!facts.messagesThere) return refuse(formatted(WorkFilesGone, facts.backupShown));
      ResumePlan plan = continueAfter(journal, journal.stage, facts.packet);
      // The side files that are there as work files go with it.
      plan.recordWorkFiles = true;
      plan.sideFiles = facts.sideFilesThere;
      return plan;
    }
    if (backupIsAnother(facts)) return refuse(formatted(BackupHoldsEarlier, facts.backupShown, facts.shown));
    return startAgain(facts);
  }
  if (journal.stage == Stage::Packed && facts.packetFacts.cleaned)
    return continueAfter(journal, Stage::Packed, facts.packet);
  if (journal.stage == Stage::Packed) return fresh(facts, PacketReplaced);
  return startAgain(facts);
}

}  // namespace

ResumeFacts gatherResumeFacts(const Journal& journal, const Packet& packet) {
  ResumeFacts facts;
  facts.journal = journal;
  facts.location = packet.location;
  facts.packet = packet.identity;
  facts.packetFacts = packet.facts;
  facts.shown = packet.shown;
  facts.backupShown = packet.backupShown;
  if (journal.stage == Stage::None || journal.packet != packet.location) return facts;
  PacketFacts backup;
  facts.backup = identifyPacket(packet.backupFile, backup);
  facts.backupSideFiles = backup.sideFiles;
  facts.workFilesMatch = journal.stage != Stage::Started && workFilesMatch(journal.files);
  if (journal.version == 1) {
    facts.messagesThere = host::fileExists(MessagesName);
    facts.sideFilesThere = sideFilesWhere([](const SideFile& side) { return host::fileExists(side.name); });
  }
  return facts;
}

ResumePlan planResume(const ResumeFacts& facts) {
  const Journal& journal = facts.journal;
  if (journal.stage == Stage::None) return fresh(facts);
  if (journal.packet != facts.location) {
    // The work files are that packet's messages, which it may lack now.
    if (mayLackMessages(journal)) return refuse(formatted(OtherRunUnfinished, journal.packet));
    return fresh(facts);
  }
  return journal.version == 1 ? planEarlier(facts) : planCurrent(facts);
}
