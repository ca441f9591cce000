// What a run makes of an interrupted run's journal.
#include "run/resume.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "host/files.h"
#include "host/names.h"
#include "qwk/message_layout.h"
#include "qwk/work_names.h"
#include "run/work_files.h"

namespace {

constexpr const char* RestartingRun = "Finishing an interrupted run: starting again from the packet\r\n";
constexpr const char* RestartingFromBackup = "Finishing an interrupted run: starting again from the backup\r\n";
constexpr const char* FinishingRun = "Finishing an interrupted run: repacking from its work files\r\n";
constexpr const char* PacketReplaced = "An interrupted run's packet was replaced by another: cleaning the new one\r\n";
constexpr const char* OtherRunUnfinished =
    "\r\nAn interrupted run on %s is unfinished: run MSGSIEVE on that packet first - aborted\r\n";
// The files that hold an interrupted run's mail, and the step that keeps
// them: the backup alone, or MESSAGES.DAT (or MESSAGES.NEW) with it or
// without it. Each names the files, then the packet, then the files again.
constexpr const char* BackupHolds =
    "\r\n%s holds the packet of an interrupted run, which a new %s has replaced: move %s away - aborted\r\n";
constexpr const char* MessagesHold =
    "\r\n%s %s the messages of an interrupted run, whose packet a new %s has replaced: move %s away - aborted\r\n";
constexpr const char* MailHolds =
    "\r\n%s hold the mail of an interrupted run, whose packet a new %s has replaced: move %s away - aborted\r\n";
// The files, the other run's packet, the files.
constexpr const char* OtherRunsMessagesHold =
    "\r\n%s %s the messages of an interrupted run on %s, which no longer holds them: move %s away - aborted\r\n";
// No journal says whose they are: the files, the packet, the files.
constexpr const char* LooseMessages =
    "\r\n%s %s not from %s and may hold the only copy of other mail: move %s away, with the index files (*.NDX) "
    "- aborted\r\n";
// The packet lacks MESSAGES.DAT, which is there: the packet, the command.
constexpr const char* PutMessagesBack =
    "\r\n%s holds no MESSAGES.DAT, and MESSAGES.DAT here may hold its messages: put it back into the packet (%s) "
    "- aborted\r\n";
constexpr const char* WorkFilesDamaged =
    "\r\nThe interrupted run's work files are not as it left them, and the packet holds no MESSAGES.DAT; what is left "
    "of its messages is in MESSAGES.DAT: put it back into the packet (%s) - aborted\r\n";
// The backup, the command that puts it in the packet's place.
constexpr const char* WorkFilesGone =
    "\r\nThe interrupted run's MESSAGES.DAT is gone; %s holds the packet as it was: copy it back (%s) - aborted\r\n";
constexpr const char* AmbiguousBackup =
    "\r\n%s holds more than one member taken as %s; it is left as it is - aborted\r\n";
constexpr const char* MessagesName = work_names::Messages;
// The file, the name it is kept under.
constexpr const char* NotAsLeft = "%s is not as the interrupted run left it; it is kept as %s\r\n";
constexpr const char* OfUnreadableJournal =
    "%s may hold an interrupted run's messages, whose journal cannot be read; it is kept as %s\r\n";

std::string formatted(const char* format, const std::string& first, const std::string& second = "",
                      const std::string& third = "", const std::string& fourth = "") {
  std::string text(1024 + first.size() + second.size() + third.size() + fourth.size(), '\0');
  int length =
      std::snprintf(text.data(), text.size(), format, first.c_str(), second.c_str(), third.c_str(), fourth.c_str());
  text.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  return text;
}

// "A", "A and B", "A, B and C".
std::string listed(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

// The command that puts the work file into the packet: any zip program's.
std::string zipCommand(const ResumeFacts& facts, const char* file) {
  return "zip " + host::shellPath(facts.file) + " " + file;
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

// True when the packet is what the interrupted run's archiver made of its
// packet: its MESSAGES.DAT as recorded, every other member kept.
bool isPackedByTheRun(const Journal& journal, const PacketIdentity& packet) {
  const WorkFile* messages = findWorkFile(journal.files, MessagesName);
  return mayHaveRepacked(journal.stage) && messages && messages->recorded &&
         isPackedFrom(packet, journal.identity, static_cast<std::uint64_t>(messages->size), messages->crc);
}

// True when the packet holds the interrupted run's mail: it is the packet
// as recorded (with its messages), or what the run's archiver made of it.
bool holdsTheRunsMail(const Journal& journal, const PacketIdentity& packet) {
  if (journal.version == 1 || !packet.file.present) return false;
  if (packet == journal.identity) return packet.hasMessages;
  return isPackedByTheRun(journal, packet);
}

// True when the packet is the interrupted run's: the one it recorded, or
// what its archiver runs made of it.
bool isTheRunsPacket(const Journal& journal, const PacketIdentity& packet) {
  if (journal.version == 1 || !packet.file.present) return false;
  return packet == journal.identity || isPackedByTheRun(journal, packet) ||
         (journal.stage == Stage::BackedUp && mayLackMessages(journal) && isStrippedFrom(packet, journal.identity));
}

ResumePlan fresh(const ResumeFacts& facts, const char* line = nullptr) {
  ResumePlan plan;
  plan.line = line;
  plan.stale = facts.journal.files;
  // What the packet holds a copy of is no one else's.
  for (const std::string& name : facts.mismatched)
    if (!std::any_of(facts.loose.begin(), facts.loose.end(),
                     [&name](const LooseFile& file) { return file.name == name && file.copyOfPacket; }))
      plan.setAside.push_back({name, NotAsLeft});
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

// Whose the mail may be that a fresh run would lose.
enum class Whose {
  Unknown,   // no journal says
  Replaced,  // the interrupted run's, whose packet another has replaced
  Gone,      // the interrupted run's on another packet, which no longer holds it
};

// The names of the files at the names of MESSAGES.DAT that are no copy of
// the packet's own.
std::vector<std::string> looseMail(const ResumeFacts& facts) {
  std::vector<std::string> names;
  for (const LooseFile& file : facts.loose)
    if (!file.copyOfPacket) names.push_back(file.name);
  return names;
}

// The line that names the files and the step that keeps them.
std::string keepingLine(const ResumeFacts& facts, Whose whose, bool backup, const std::vector<std::string>& files) {
  const std::string names = listed(files);
  const char* verb = files.size() == 1 ? "holds" : "hold";
  switch (whose) {
    case Whose::Replaced: {
      if (!backup) return formatted(MessagesHold, names, verb, facts.shown, names);
      if (files.empty()) return formatted(BackupHolds, facts.backupShown, facts.shown, facts.backupShown);
      std::vector<std::string> all{facts.backupShown};
      all.insert(all.end(), files.begin(), files.end());
      return formatted(MailHolds, listed(all), facts.shown, listed(all));
    }
    case Whose::Gone:
      return formatted(OtherRunsMessagesHold, names, verb, facts.journal.packet, names);
    case Whose::Unknown:
      break;
  }
  if (!facts.packetFacts.hasMessages && facts.packetFacts.readable && files == std::vector<std::string>{MessagesName})
    return formatted(PutMessagesBack, facts.shown, zipCommand(facts, MessagesName));
  return formatted(LooseMessages, names, files.size() == 1 ? "is" : "are", facts.shown, names);
}

// A run that is to clean the packet afresh removes the interrupted run's
// work files and extracts over MESSAGES.DAT, and with a backup makes it
// anew: where any of them may hold the only copy of mail that the packet
// does not hold (the backup of the interrupted run's packet that another
// has replaced, a MESSAGES.DAT or MESSAGES.NEW that is no copy of the
// packet's), it stops and names them instead.
ResumePlan keepingMail(const ResumeFacts& facts, ResumePlan plan, Whose whose) {
  const bool backup = whose == Whose::Replaced && backupAsRecorded(facts);
  const std::vector<std::string> files = looseMail(facts);
  if (!backup && files.empty()) return plan;
  return refuse(keepingLine(facts, whose, backup, files));
}

// The work files are of no use: the packet again from the start, or its
// backup when the packet has lost MESSAGES.DAT.
ResumePlan startAgain(const ResumeFacts& facts) {
  ResumePlan plan = fresh(facts, RestartingRun);
  plan.kind = ResumeKind::Restart;
  if (facts.packet.hasMessages) return plan;
  if (!backupAsRecorded(facts)) {
    // What is left of the messages is in MESSAGES.DAT, if anywhere.
    if (facts.messagesThere) return refuse(formatted(WorkFilesDamaged, zipCommand(facts, MessagesName)));
    return fresh(facts);
  }
  if (facts.backupAmbiguous) return refuse(formatted(AmbiguousBackup, facts.backupShown, facts.backupAmbiguous));
  plan.kind = ResumeKind::RestartFromBackup;
  plan.line = RestartingFromBackup;
  plan.journal = facts.journal;
  plan.journal.identity = facts.packet;
  plan.sideFiles = facts.backupSideFiles;
  return plan;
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
  if (isPackedByTheRun(journal, now)) return continueAfter(journal, Stage::Packed, now);
  // Another packet stands where the interrupted run's was: cleaned afresh,
  // unless the backup of the run's packet or its work files would go while
  // its mail may never have reached the packet. Once it did (packed), the
  // next packet replaced a cleaned one, as after a complete run.
  if (journal.stage == Stage::Packed) return fresh(facts, PacketReplaced);
  return keepingMail(facts, fresh(facts, PacketReplaced), Whose::Replaced);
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
      if (!facts.messagesThere)
        return refuse(formatted(WorkFilesGone, facts.backupShown, copyBackCommand(facts.backupFile, facts.file)));
      ResumePlan plan = continueAfter(journal, journal.stage, facts.packet);
      // The side files that are there as work files go with it.
      plan.recordWorkFiles = true;
      plan.sideFiles = facts.sideFilesThere;
      return plan;
    }
    if (backupIsAnother(facts))
      return refuse(formatted(BackupHolds, facts.backupShown, facts.shown, facts.backupShown));
    return startAgain(facts);
  }
  if (journal.stage == Stage::Packed && facts.packetFacts.cleaned)
    return continueAfter(journal, Stage::Packed, facts.packet);
  if (journal.stage == Stage::Packed) return fresh(facts, PacketReplaced);
  return startAgain(facts);
}

// The journal is of another packet. Where that packet still holds the
// run's mail, its work files are of no use to anyone; where it may lack
// its messages, it is finished first; where it is gone or replaced, its
// work files may hold the only copy.
ResumePlan planOther(const ResumeFacts& facts) {
  const Journal& journal = facts.journal;
  if (mayLackMessages(journal) && facts.journalsPacket.file.present)
    return refuse(formatted(OtherRunUnfinished, journal.packet));
  if (journal.stage == Stage::Packed || holdsTheRunsMail(journal, facts.journalsPacket)) return fresh(facts);
  return keepingMail(facts, fresh(facts), Whose::Gone);
}

// The journal's packet found here, where the journal names another path:
// it goes on under the path it has now.
ResumePlan relocatedTo(const ResumeFacts& facts, ResumePlan plan) {
  if (plan.kind == ResumeKind::Continue || plan.kind == ResumeKind::RestartFromBackup) plan.journal.packet = facts.location;
  return plan;
}

// No journal to go by. A journal that was there but cannot be read was
// set aside: so are the files that may hold its run's messages.
ResumePlan planWithoutJournal(const ResumeFacts& facts) {
  if (!facts.unreadableJournal) return keepingMail(facts, fresh(facts), Whose::Unknown);
  ResumePlan plan = fresh(facts);
  for (const std::string& name : looseMail(facts)) plan.setAside.push_back({name, OfUnreadableJournal});
  return plan;
}

}  // namespace

ResumeFacts gatherResumeFacts(const Journal& journal, const Packet& packet, bool unreadableJournal) {
  ResumeFacts facts;
  facts.journal = journal;
  facts.unreadableJournal = unreadableJournal && journal.stage == Stage::None;
  facts.location = packet.location;
  facts.packet = packet.identity;
  facts.packetFacts = packet.facts;
  facts.shown = packet.shown;
  facts.backupShown = packet.backupShown;
  facts.file = packet.file;
  facts.backupFile = packet.backupFile;
  const bool named = journal.stage != Stage::None && journal.packet == packet.location;
  // A journal names its packet by its path: a packet that is the
  // journal's by its identity is the journal's wherever it is now.
  facts.relocated = journal.stage != Stage::None && !named && isTheRunsPacket(journal, packet.identity);
  const bool ours = named || facts.relocated;
  if (!ours || packet.identity != journal.identity) {
    for (const char* name : {work_names::Messages, work_names::MessagesNew}) {
      // A file shorter than the packet's header block and one message's
      // holds no message.
      host::FileStamp file = host::stampOf(name);
      if (!file.present || file.size < 2 * BlockSize || !host::fileExists(name)) continue;
      facts.loose.push_back({name, packet.facts.hasMessages &&
                                       holdsCopyOf(name, packet.facts.messagesSize, packet.facts.messagesCrc)});
    }
  }
  if (journal.stage != Stage::None && !ours) facts.journalsPacket = identifyPacket(journal.packet);
  if (!ours) return facts;
  PacketFacts backup;
  facts.backup = identifyPacket(packet.backupFile, backup);
  facts.backupSideFiles = backup.sideFiles;
  facts.backupAmbiguous = backup.ambiguous.file;
  if (journal.stage != Stage::Started) facts.mismatched = mismatchedWorkFiles(journal.files);
  facts.workFilesMatch = journal.stage != Stage::Started && facts.mismatched.empty();
  facts.messagesThere = host::fileExists(MessagesName);
  if (journal.version == 1)
    facts.sideFilesThere = sideFilesWhere([](const SideFile& side) { return host::fileExists(side.name); });
  return facts;
}

std::string copyBackCommand(const std::string& backupFile, const std::string& packetFile) {
  return "cp " + host::shellPath(backupFile) + " " + host::shellPath(packetFile);
}

ResumePlan planResume(const ResumeFacts& facts) {
  const Journal& journal = facts.journal;
  if (journal.stage == Stage::None) return planWithoutJournal(facts);
  if (journal.packet != facts.location && !facts.relocated) return planOther(facts);
  ResumePlan plan = journal.version == 1 ? planEarlier(facts) : planCurrent(facts);
  return facts.relocated ? relocatedTo(facts, std::move(plan)) : plan;
}
