// What a run makes of an interrupted run's journal.
#include "run/resume.h"

#include <utility>

#include "host/console.h"
#include "host/files.h"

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
constexpr const char* MessagesName = "MESSAGES.DAT";

// The stages after which the packet may lack its MESSAGES.DAT.
bool mayLackMessages(Stage stage) { return stage == Stage::BackedUp || stage == Stage::Stripped; }

ResumePlan fresh(const Journal& journal, const Packet& packet, const char* line = nullptr) {
  ResumePlan plan;
  plan.line = line;
  plan.stale = journal.files;
  plan.sideFiles = packet.facts.sideFiles;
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

bool backupAsRecorded(const Journal& journal, const Packet& packet) {
  return journal.backup && identifyPacket(packet.backupFile) == *journal.backup;
}

// The work files are of no use: the packet again from the start, or its
// backup when the packet has lost MESSAGES.DAT.
ResumePlan startAgain(const Journal& journal, const Packet& packet) {
  ResumePlan plan = fresh(journal, packet, RestartingRun);
  plan.kind = ResumeKind::Restart;
  if (packet.identity.hasMessages) return plan;
  PacketFacts backup;
  if (!journal.backup || identifyPacket(packet.backupFile, backup) != *journal.backup)
    host::abortRun("%s", WorkFilesDamaged);
  plan.kind = ResumeKind::RestartFromBackup;
  plan.line = RestartingFromBackup;
  plan.journal = journal;
  plan.journal.identity = packet.identity;
  plan.sideFiles = backup.sideFiles;
  return plan;
}

// Another packet stands where the interrupted run's was. When that run
// may have taken the old messages out of its packet, their only copy may
// be the backup it made, or its work files: neither is overwritten.
ResumePlan replaced(const Journal& journal, const Packet& packet) {
  if (mayLackMessages(journal.stage)) {
    if (backupAsRecorded(journal, packet))
      host::abortRun(BackupHoldsEarlier, packet.backupShown.c_str(), packet.shown.c_str());
    if (!journal.backup && workFilesMatch(journal.files)) host::abortRun(WorkFilesHoldEarlier, packet.shown.c_str());
  }
  return fresh(journal, packet, PacketReplaced);
}

// The journal says backed-up, the packet is still whole, and the backup
// is not the one recorded (its new name did not reach the disk before a
// power cut): the backup is made again before the strip run, as the
// settings now ask.
ResumePlan backupAgain(Journal journal, const PacketIdentity& now) {
  journal.backup.reset();
  return continueAfter(std::move(journal), Stage::Passed, now);
}

ResumePlan planCurrent(const Journal& journal, const Packet& packet) {
  const PacketIdentity& now = packet.identity;
  if (now == journal.identity) {
    if (journal.stage == Stage::Packed) return continueAfter(journal, Stage::Packed, now);
    if (journal.stage == Stage::Started || !workFilesMatch(journal.files)) return startAgain(journal, packet);
    if (journal.stage == Stage::BackedUp && journal.backup && now.hasMessages && !backupAsRecorded(journal, packet))
      return backupAgain(journal, now);
    return continueAfter(journal, journal.stage, now);
  }
  // The strip or pack run ended, the journal was not written after it (or
  // did not reach the disk).
  if (journal.stage == Stage::BackedUp && isStrippedFrom(now, journal.identity)) {
    if (workFilesMatch(journal.files)) return continueAfter(journal, Stage::Stripped, now);
    return startAgain(journal, packet);
  }
  const WorkFile* messages = findWorkFile(journal.files, MessagesName);
  if (mayLackMessages(journal.stage) && messages && messages->recorded &&
      isPackedFrom(now, journal.identity, static_cast<std::uint64_t>(messages->size), messages->crc))
    return continueAfter(journal, Stage::Packed, now);
  return replaced(journal, packet);
}

// A backup beside the packet that is no copy of it.
bool backupIsAnother(const Packet& packet) {
  PacketIdentity backup = identifyPacket(packet.backupFile);
  const PacketIdentity& now = packet.identity;
  return backup.present && (backup.hasMessages != now.hasMessages || backup.messagesCrc != now.messagesCrc ||
                            backup.messagesSize != now.messagesSize || backup.keptDigest != now.keptDigest);
}

// The version before recorded no identities: its work files are taken
// only where its packet has plainly lost MESSAGES.DAT to its strip run.
ResumePlan planEarlier(const Journal& journal, const Packet& packet) {
  if (mayLackMessages(journal.stage)) {
    if (!packet.identity.hasMessages) {
      if (!host::fileExists(MessagesName)) host::abortRun(WorkFilesGone, packet.backupShown.c_str());
      Journal taken = journal;
      // The side files that are there as work files go with it.
      SideFileSet there = sideFilesWhere([](const SideFile& side) { return host::fileExists(side.name); });
      taken.files = recordWorkFiles(journal.ndxfiles, there);
      return continueAfter(taken, journal.stage, packet.identity);
    }
    if (backupIsAnother(packet)) host::abortRun(BackupHoldsEarlier, packet.backupShown.c_str(), packet.shown.c_str());
    return startAgain(journal, packet);
  }
  if (journal.stage == Stage::Packed && packet.facts.cleaned)
    return continueAfter(journal, Stage::Packed, packet.identity);
  if (journal.stage == Stage::Packed) return fresh(journal, packet, PacketReplaced);
  return startAgain(journal, packet);
}

}  // namespace

ResumePlan planResume(const Journal& journal, const Packet& packet) {
  if (journal.stage == Stage::None) return fresh(journal, packet);
  if (journal.packet != packet.location) {
    // The work files are that packet's messages, which it may lack now.
    if (mayLackMessages(journal.stage)) host::abortRun(OtherRunUnfinished, journal.packet.c_str());
    return fresh(journal, packet);
  }
  return journal.version == 1 ? planEarlier(journal, packet) : planCurrent(journal, packet);
}
