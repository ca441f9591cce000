// The run driver: every step of a run, once each, in a fixed order, over
// the one packet the run works on.
#include "run/driver.h"

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "config/configuration.h"
#include "config/options.h"
#include "config/runlog.h"
#include "filter/message_places.h"
#include "filter/pass_frame.h"
#include "host/console.h"
#include "host/directories.h"
#include "host/files.h"
#include "host/held_file.h"
#include "host/locks.h"
#include "host/names.h"
#include "host/open_files.h"
#include "host/process.h"
#include "host/signals.h"
#include "qwk/control.h"
#include "qwk/index.h"
#include "qwk/work_names.h"
#include "run/archiver.h"
#include "run/backup.h"
#include "run/command_line.h"
#include "run/dry_run.h"
#include "run/journal.h"
#include "run/packet.h"
#include "run/preflight.h"
#include "run/resume.h"
#include "run/run.h"
#include "run/side_files.h"
#include "run/work_files.h"

namespace {

constexpr char Banner[] = "MSGSIEVE V1.10\r\n\n";
constexpr char DryRunBanner[] = "MSGSIEVE V1.10 (dry run)\r\n\n";
constexpr char RenameFailed[] = "Rename failed";
constexpr char CleaningUp[] = "Cleaning up:           Deleting work files.\r\n";
constexpr char Done[] = "\r\nDone!\r\n";
constexpr char DirectoryInUse[] = "\r\nAnother MSGSIEVE run is using this directory - aborted\r\n";
constexpr char DirectoryUnwritable[] = "\r\nUnable to write in the directory %s: %s - aborted\r\n";
constexpr char NoMessages[] = "\r\nThe packet holds no MESSAGES.DAT - aborted\r\n";
// The backup, the command that copies it back.
constexpr char NoMessagesBackupHolds[] =
    "\r\nThe packet holds no MESSAGES.DAT; %s holds the packet as it was: copy it back (%s) - aborted\r\n";
// What could not be synced, then the system's reason.
constexpr char CannotSync[] = "\r\nUnable to write %s to disk: %s - aborted\r\n";
constexpr char ThePacket[] = "the packet";
constexpr char BeingWritten[] =
    "\r\n%s is open for writing by another program (a download under way?); it is left as it is - aborted\r\n";
// Then the system's reason.
constexpr char CannotLock[] = "\r\nUnable to lock the directory %s: %s - aborted\r\n";
constexpr char CannotOpen[] = "\r\nUnable to open %s: %s - aborted\r\n";
// The limit, then what a run needs.
constexpr char TooFewFiles[] =
    "\r\nOnly %ld files may be open at once (ulimit -n), and a run needs %ld - aborted\r\n";
// The packet, the file, the members.
constexpr char AmbiguousPacket[] =
    "\r\n%s holds more than one member taken as %s (%s); it is left as it is - aborted\r\n";
// The files a run has open at most: the standard ones and the console's,
// the directories' locks, the packet held, the run log, ZIP.LOG and the
// saved outputs, the pass's two files, the backup's two, the index files
// (the writer takes what is left, at least one conference's), a side
// file's two, what the archivers hold; with room to spare.
constexpr long FilesNeeded = 32;
// Members named at most in a line; each at most so long.
constexpr std::size_t MembersShown = 8;
constexpr std::size_t MemberNameShown = 64;

// The pass resets its own state when it begins (passMessages).
void resetRun() { resetOptions(); }

// The directory is this run's alone from here on: a second run stops at
// once, and the hidden work files that killed runs left there can go. A
// dry run only looks whether another run holds it.
void claimDirectory(const std::string& directory, bool dryRun) {
  host::DirectoryLock lock = dryRun ? (host::directoryInUse(directory) ? host::DirectoryLock::InUse
                                                                       : host::DirectoryLock::Held)
                                    : host::lockDirectory(directory);
  if (lock == host::DirectoryLock::InUse) host::abortRun("%s", DirectoryInUse);
  if (lock == host::DirectoryLock::Failed)
    host::abortRun(CannotLock, host::absoluteDirectory(directory).c_str(), host::systemReason());
  if (!dryRun) host::removeWorkLitter(directory);
}

// A run holds a few dozen files open at once (the index writer makes do
// with what is left): with fewer allowed, something fails on the way.
void claimOpenFiles() {
  if (long limit = host::ensureOpenFiles(FilesNeeded); limit != 0) host::abortRun(TooFewFiles, limit, FilesNeeded);
}

// Before anything is made there: the work files, the backup and the
// repacked packet need a directory the run can write in.
void refuseUnwritable(const std::string& directory) {
  if (int error = host::directoryWritable(directory); error != 0) {
    std::string named = host::absoluteDirectory(directory);
    errno = error;
    host::abortRun(DirectoryUnwritable, named.c_str(), host::systemReason());
  }
}

// The configuration file the command line names, or the first of the
// usual places; the run log; the report of the kept header lines.
void readSettings(const CommandLine& line, const char* argv0) {
  if (line.configFile)
    readConfigurationFile(line.configFile);
  else
    readConfiguration(host::programPath(argv0).c_str());
  if (!line.dryRun) openRunLog();
  if (line.dryRunLog) openRunLogAt(line.dryRunLog);
  reportKeepList();
}

// The packet's directory, like the current one, is the run's, and what is
// made from the packet's mail is no more open to others than the packet
// itself.
void claimPacketDirectory(const Packet& packet, bool dryRun) {
  const std::string directory(host::directoryOf(packet.file));
  refuseUnwritable(directory);
  claimDirectory(directory, dryRun);
  host::limitNewFilesTo(packet.file);
}

void replaceMessageFile() {
  host::removeFile(work_names::Control);
  host::removeFile(work_names::Messages);
  if (host::renameFile(work_names::MessagesNew, work_names::Messages) != 0) {
    host::reportSystemError(RenameFailed);
    host::endProcess(1);
  }
}

// The packet held from its inspection on: one that another program is
// writing is left to it; one that cannot be opened for a reason other
// than its own (it is gone, or may not be read: the extraction says so)
// stops the run with the reason.
void holdPacket(Packet& packet) {
  host::Hold hold = inspectHeldPacket(packet);
  if (hold == host::Hold::BeingWritten) host::abortRun(BeingWritten, packet.shown.c_str());
  if (hold == host::Hold::Failed && errno != ENOENT && errno != EACCES && errno != EPERM)
    host::abortRun(CannotOpen, packet.shown.c_str(), host::systemReason());
}

// The file written anew beside the old one takes its name.
void replaceSideFile(const char* file, const char* replacement) {
  host::removeFile(file);
  if (host::renameFile(replacement, file) != 0) {
    host::reportSystemError(RenameFailed);
    host::endProcess(1);
  }
}

// The side files name the messages by their places in MESSAGES.DAT, which
// the pass changed: they are written anew beside it, all before any
// replaces the old one.
void replaceSideFiles(const SideFileSet& sideFiles) {
  forEachSideFile(sideFiles, [](const SideFile& side) { side.rewrite(side.name, side.newName, fateOfMessage); });
  forEachSideFile(sideFiles, [](const SideFile& side) { replaceSideFile(side.name, side.newName); });
}

// A packet without MESSAGES.DAT has nothing to clean; when an earlier run
// was cut short after taking it out, the backup holds it, and is copied
// back in its place.
void checkPacketHasMessages(const Packet& packet) {
  if (!packet.facts.readable || packet.facts.hasMessages) return;
  if (host::fileExists(packet.backupFile) && !host::sameFile(packet.backupFile, packet.file)) {
    const std::string command = copyBackCommand(packet.backupFile, packet.file);
    host::abortRun(NoMessagesBackupHolds, packet.backupShown.c_str(), command.c_str());
  }
  host::abortRun("%s", NoMessages);
}

// The member's name as a line may show it: no control characters, not
// overlong.
std::string shownMember(const std::string& name) {
  std::string shown = name.substr(0, MemberNameShown);
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < ' ' || c == 0x7F) c = '?';
  return "\"" + shown + (name.size() > MemberNameShown ? "...\"" : "\"");
}

// Two members the extraction would take as one file: one would be lost
// under the other, and both left out when the packet is repacked. The
// packet is refused before anything is extracted.
void refuseAmbiguous(const Packet& packet) {
  const AmbiguousMembers& ambiguous = packet.facts.ambiguous;
  if (!ambiguous.file) return;
  std::string members;
  for (std::size_t i = 0; i < ambiguous.members.size() && i < MembersShown; ++i)
    members += (i > 0 ? ", " : "") + shownMember(ambiguous.members[i]);
  if (ambiguous.members.size() > MembersShown) members += ", ...";
  host::abortRun(AmbiguousPacket, packet.shown.c_str(), ambiguous.file, members.c_str());
}

// What the run cleans: the packet, or its backup where the plan starts
// again from that.
std::string sourceOf(const ResumePlan& plan, const Packet& packet) {
  return plan.kind == ResumeKind::RestartFromBackup ? packet.backupFile : packet.file;
}

// From the packet (or its backup) to the cleaned MESSAGES.DAT and index
// files in the current directory.
void cleanPacket(const std::string& source, const Packet& packet, bool ndxfiles) {
  extractPacket(source, packet);
  host::stopIfInterrupted();
  readUserName();
  if (ndxfiles) openIndexFiles();
  if (Options.All2Conf) readConferenceTable();
  writeLogSeparator();
  PassFiles files;
  files.recordPlaces = anySideFile(packet.sideFiles);
  files.headers = holdsSideFile(packet.sideFiles, work_names::Headers) ? work_names::Headers : nullptr;
  passMessages(files);
  replaceMessageFile();
  replaceSideFiles(packet.sideFiles);
  if (ndxfiles) closeIndexFiles();
}

// What reaches the disk, and when. A kill loses nothing that was written;
// a power cut loses whatever was not synced, in any order. The packet is
// replaced once, by the one archiver run that writes it anew, so on disk
// it always holds the old members or the new ones. The rules, each kept
// by the syncs named (the write-order test checks them by number):
//  1. The backup's data is on disk before it takes the backup's name: a
//     power cut leaves the earlier backup or the new one (the backup's
//     copy, backup.cpp).
//  2. The backup's name is on disk before the packet is replaced: the
//     board's packet is always on disk, as the packet or as the backup
//     (pkzip's sync of the packet's directory, --sync-directory, made
//     with rule 3's).
//  3. The new packet's data is on disk before it takes the packet's name:
//     a power cut leaves the old packet or the new one, whole (pkzip).
//  4. The packet's new name is on disk before the run removes a work file
//     or its journal and says it is done: what it reported survives a
//     power cut (pkzip, after its rename; the run's own sync where an
//     interrupted run had replaced the packet).
//  5. A journal says no more than the packet holds: one written after the
//     packet was replaced takes its name once that change is on disk
//     (rule 4's sync comes first).
// With a backup the run syncs four times (rules 1, 2, 3 and 4: the first
// while the pass runs, the next two at once), without one twice (rules 3
// and 4). The journal is never synced: it is a hint for finishing an
// interrupted run, and a lost one (the one before it is read) or a torn
// one (set aside) costs the next run only doing again what the packet
// shows. No work file is synced: each is recorded with its size and
// CRC-32, and a run that finds one torn starts again from the packet,
// which is whole.

void recordStage(Run& run, Stage stage) {
  run.journal.stage = stage;
  writeJournal(run.journal);
  host::stopIfInterrupted();
}

void syncDirectoryOrStop(const std::string& directory, const char* what) {
  if (host::syncDirectory(directory) != 0) host::abortRun(CannotSync, what, host::systemReason());
}

// Before the backup copies the packet and before the archiver run that
// replaces it: a packet replaced meanwhile (a download finished by rename)
// or written to (a download into the file itself, which breaks the lease
// the run holds it by) is left as it is, and so are the work files, for
// the next run to sort out.
void checkPacketUnchanged(const Run& run) {
  if (host::heldFileDisturbed() || !isStillPacket(run.packet.file, run.journal.identity))
    host::abortRun(PacketReplacedMeanwhile, run.packet.shown.c_str());
}

bool isPackedFromOurMessages(const Run& run, const PacketIdentity& packet) {
  const WorkFile* messages = findWorkFile(run.journal.files, work_names::Messages);
  return messages &&
         isPackedFrom(packet, run.journal.identity, static_cast<std::uint64_t>(messages->size), messages->crc);
}

// The strip and the pack in one archiver run, which replaces the packet
// only while it is still the file the run holds.
void replaceOnce(Run& run) {
  checkPacketUnchanged(run);
  if (run.ndxfiles) checkZipList(run.journal.files);
  // Rule 2: pkzip syncs the backup's name (beside the packet) with the new
  // packet's data, before it replaces the packet.
  replacePacket(run.packet, run.ndxfiles, run.packtype, run.journal.backup.has_value());
  PacketIdentity changed = identifyPacket(run.packet.file);
  if (!isPackedFromOurMessages(run, changed)) host::abortRun(PacketReplacedMeanwhile, run.packet.shown.c_str());
  run.journal.identity = changed;
  host::releaseHeldFile();
}

// A packet that lacks MESSAGES.DAT is being cleaned from its backup.
bool willBackUp(const Run& run) { return run.backup && run.journal.identity.hasMessages; }

// A run that begins with the pass: from the packet, or from its backup.
Run startRun(const ResumePlan& plan, Packet packet) {
  Run run;
  run.ndxfiles = Options.Ndxfiles;
  run.backup = Options.Backup;
  run.packtype = Options.Packtype;
  if (plan.kind == ResumeKind::RestartFromBackup)
    run.journal.backup = plan.journal.backup;
  else
    checkPacketHasMessages(packet);
  run.journal.packet = packet.location;
  run.journal.ndxfiles = run.ndxfiles;
  run.journal.identity = packet.identity;
  run.journal.files = filesMadeBeforePass(run.ndxfiles, packet.sideFiles);
  run.packet = std::move(packet);
  recordStage(run, Stage::Started);
  // The backup is copied while the packet is cleaned: its syncs cost the
  // run nothing it waits for.
  if (willBackUp(run)) startBackup(run.packet);
  cleanPacket(sourceOf(plan, run.packet), run.packet, run.ndxfiles);
  run.journal.files = recordWorkFiles(run.ndxfiles, run.packet.sideFiles);
  recordStage(run, Stage::Passed);
  return run;
}

// A run that takes the work files of an interrupted one, with the Ndxfiles
// setting that run had.
Run continueRun(const ResumePlan& plan, Packet packet) {
  Run run;
  run.packet = std::move(packet);
  run.journal = plan.journal;
  // A journal of this program's first version recorded no work files.
  if (plan.recordWorkFiles) run.journal.files = recordWorkFiles(run.journal.ndxfiles, plan.sideFiles);
  run.ndxfiles = run.journal.ndxfiles;
  run.backup = Options.Backup;
  run.packtype = Options.Packtype;
  openZipLog();
  if (plan.done < Stage::BackedUp && willBackUp(run)) startBackup(run.packet);
  return run;
}

// The stages after done: backup, the archiver run that replaces the
// packet, clean-up.
void finishRun(Stage done, Run& run) {
  if (done < Stage::BackedUp) {
    checkPacketUnchanged(run);
    if (willBackUp(run)) {
      // A copy just made holds what the packet holds: only a kept backup
      // is read for its identity.
      // A copy made while the packet changed does not take the backup's name.
      const bool made = finishBackup(run.packet, [&run] { checkPacketUnchanged(run); });
      PacketIdentity backup = made ? identifyCopy(run.packet.backupFile, run.journal.identity)
                                   : identifyPacket(run.packet.backupFile);
      if (backup.file.present) run.journal.backup = backup;
    }
    recordStage(run, Stage::BackedUp);
  }
  if (done < Stage::Packed) {
    replaceOnce(run);
    recordStage(run, Stage::Packed);
  } else {
    // Rule 4: replaced by an interrupted run, which may have ended before
    // pkzip synced the directory.
    syncDirectoryOrStop(std::string(host::directoryOf(run.packet.file)), ThePacket);
  }
  host::consoleWrite(CleaningUp);
  deleteWorkFiles(run.journal.files);
  removeJournal();
  host::consoleWrite(Done);
  writeLogEnd();
}

// The dry run cleans copies of what a run would clean: the packet, or its
// backup where a run would start again from that.
int dryRunOf(const ResumePlan& plan, const Packet& packet) {
  if (plan.kind != ResumeKind::RestartFromBackup && plan.kind != ResumeKind::Continue) checkPacketHasMessages(packet);
  std::string source = sourceOf(plan, packet);
  Stage done = plan.kind == ResumeKind::Continue ? plan.done : Stage::None;
  return dryRun(done, packet, [&] { cleanPacket(source, packet, Options.Ndxfiles); });
}

}  // namespace

int runMsgsieve(int argc, char** argv) {
  CommandLine line;
  if (int code = readCommandLine(argc, argv, line); code >= 0) return code;
  host::consoleWrite(line.dryRun ? DryRunBanner : Banner);
  host::setInterruptCleanup(endLogLine);
  resetRun();
  claimOpenFiles();
  refuseUnwritable("");
  claimDirectory("", line.dryRun);
  readSettings(line, argv[0]);

  Packet packet = choosePacket(line.specs);
  reportPacket(packet);
  claimPacketDirectory(packet, line.dryRun);
  // A run holds the packet from here until it replaces it, so that what it
  // replaces is the file it read; a dry run changes nothing.
  if (line.dryRun)
    inspectPacket(packet);
  else
    holdPacket(packet);
  refuseAmbiguous(packet);
  refuseOddFiles(packet.backupFile, packet.backupShown);
  host::stopIfInterrupted();
  // A dry run leaves even a journal it cannot read as it is.
  bool unreadableJournal = false;
  const Journal journal = readJournal(!line.dryRun, &unreadableJournal);
  ResumePlan plan = planResume(gatherResumeFacts(journal, packet, unreadableJournal));
  if (!plan.refusal.empty()) host::abortRun("%s", plan.refusal.c_str());
  if (plan.line) host::consoleWrite(plan.line);
  carrySideFiles(packet, plan.sideFiles);
  // Before anything is extracted, in a dry run as in a run.
  checkRunCanFinish(packet, plan);
  if (line.dryRun) return dryRunOf(plan, packet);
  setAsideFiles(plan.setAside);
  removeWorkFiles(plan.stale);
  Run run = plan.kind == ResumeKind::Continue ? continueRun(plan, std::move(packet)) : startRun(plan, std::move(packet));
  finishRun(plan.done, run);
  return 0;
}
