// The run driver: every step of a run, once each, in a fixed order, over
// the one packet the run works on.
#include "run/driver.h"

#include <cerrno>
#include <cstdint>
#include <string>

#include "config/configuration.h"
#include "config/options.h"
#include "config/runlog.h"
#include "filter/message_places.h"
#include "filter/pass_frame.h"
#include "host/console.h"
#include "host/directories.h"
#include "host/files.h"
#include "host/locks.h"
#include "host/names.h"
#include "host/process.h"
#include "host/signals.h"
#include "qwk/control.h"
#include "qwk/index.h"
#include "run/archiver.h"
#include "run/backup.h"
#include "run/command_line.h"
#include "run/dry_run.h"
#include "run/journal.h"
#include "run/packet.h"
#include "run/preflight.h"
#include "run/resume.h"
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
constexpr char PacketReplacedMeanwhile[] =
    "\r\n%s was replaced while the run went on; it is left as it is - aborted\r\n";
constexpr char NoMessages[] = "\r\nThe packet holds no MESSAGES.DAT - aborted\r\n";
constexpr char NoMessagesBackupHolds[] =
    "\r\nThe packet holds no MESSAGES.DAT; %s holds the packet as it was - aborted\r\n";
// What could not be synced, then the system's reason.
constexpr char CannotSync[] = "\r\nUnable to write %s to disk: %s - aborted\r\n";
constexpr char BackupAndJournal[] = "the backup and the journal";
constexpr char ThePacket[] = "the packet";

// The pass resets its own state when it begins (passMessages).
void resetRun() { resetOptions(); }

// The directory is this run's alone from here on: a second run stops at
// once, and the hidden work files that killed runs left there can go. A
// dry run only looks whether another run holds it.
void claimDirectory(const std::string& directory, bool dryRun) {
  if (dryRun ? host::directoryInUse(directory) : !host::lockDirectory(directory))
    host::abortRun("%s", DirectoryInUse);
  if (!dryRun) host::removeWorkLitter(directory);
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
  host::removeFile("CONTROL.DAT");
  host::removeFile("MESSAGES.DAT");
  if (host::renameFile("MESSAGES.NEW", "MESSAGES.DAT") != 0) {
    host::reportSystemError(RenameFailed);
    host::endProcess(1);
  }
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
// was cut short after taking it out, the backup holds it.
void checkPacketHasMessages(const Packet& packet) {
  if (!packet.facts.readable || packet.facts.hasMessages) return;
  if (host::fileExists(packet.backupFile) && !host::sameFile(packet.backupFile, packet.file))
    host::abortRun(NoMessagesBackupHolds, packet.backupShown.c_str());
  host::abortRun("%s", NoMessages);
}

// What the run cleans: the packet, or its backup where the plan starts
// again from that.
std::string sourceOf(const ResumePlan& plan, const Packet& packet) {
  return plan.kind == ResumeKind::RestartFromBackup ? packet.backupFile : packet.file;
}

// From the packet (or its backup) to the cleaned MESSAGES.DAT and index
// files in the current directory.
void cleanPacket(const std::string& source, const Packet& packet) {
  extractPacket(source, packet);
  host::stopIfInterrupted();
  readUserName();
  if (Options.Ndxfiles) openIndexFiles();
  if (Options.All2Conf) readConferenceTable();
  writeLogSeparator();
  PassFiles files;
  files.recordPlaces = anySideFile(packet.sideFiles);
  passMessages(files);
  replaceMessageFile();
  replaceSideFiles(packet.sideFiles);
  if (Options.Ndxfiles) closeIndexFiles();
}

// The journal of this run, as its last stage wrote it.
Journal RunJournal;

// What reaches the disk, and when. A kill loses nothing that was written;
// a power cut loses whatever was not synced, in any order. So:
// - Before the strip run, the first archiver run that changes the packet,
//   the packet as it was is on disk (the backup, synced before its rename,
//   or without one the work files) with the journal that says where it
//   is, their names with their directories' sync (makeOriginalDurable).
// - pkzip syncs the packet's new data before its rename and the directory
//   after it: a power cut leaves the old packet or the new one, and no
//   journal written after a change of the packet reaches the disk before
//   that change.
// - The packet's directory is on disk before the work files and the
//   journal go: pkzip's sync, or the run's own when an interrupted run
//   packed (finishRun).
// - A journal's text is synced only where the packet may lack its
//   messages while it is the newest journal (surviveWhole). A journal
//   write that did not reach the disk leaves the stage before, which the
//   next run finishes from what the packet is by then (the strip and pack
//   runs are told by what they made of it); a torn one (its name on disk,
//   its text not) is set aside, and the next run cleans the packet afresh,
//   which it can only while the packet holds its messages.
// - With a backup no work file is synced: each is recorded with its size
//   and CRC-32, and a run that finds one torn starts again from the packet
//   or the backup.
bool surviveWhole(Stage stage) {
  // Without a backup, the work files' sync before the strip run takes this
  // journal with it.
  if (stage == Stage::BackedUp) return RunJournal.backup.has_value();
  // Stage stripped, and every stage of a run from the backup.
  return !RunJournal.identity.hasMessages;
}

void recordStage(Stage stage) {
  RunJournal.stage = stage;
  writeJournal(RunJournal, surviveWhole(stage));
  host::stopIfInterrupted();
}

void syncDirectoryOrStop(const std::string& directory, const char* what) {
  if (host::syncDirectory(directory) != 0) host::abortRun(CannotSync, what, host::systemReason());
}

// The packet as it was is on disk before the strip run: the backup (its
// data synced before its rename; its name and the journal's here) or the
// work files with the journal. Made again in a resumed run: the one
// interrupted may not have got so far.
void makeOriginalDurable(const Packet& packet) {
  if (!RunJournal.backup) {
    makeWorkFilesDurable(RunJournal.files, JournalName);
    return;
  }
  const std::string packetDirectory(host::directoryOf(packet.file));
  syncDirectoryOrStop(packetDirectory, BackupAndJournal);
  if (!packetDirectory.empty() && !host::sameFile(packetDirectory, ".")) syncDirectoryOrStop("", BackupAndJournal);
}

// Before the backup copies the packet and before each archiver run that
// changes it: a packet replaced meanwhile (a download finished by rename)
// is left as it is, and so are the work files, for the next run to sort out.
void checkPacketUnchanged(const Packet& packet) {
  if (!isStillPacket(packet.file, RunJournal.identity)) host::abortRun(PacketReplacedMeanwhile, packet.shown.c_str());
}

bool isPackedFromOurMessages(const PacketIdentity& packet, const PacketIdentity& before) {
  const WorkFile* messages = findWorkFile(RunJournal.files, "MESSAGES.DAT");
  return messages && isPackedFrom(packet, before, static_cast<std::uint64_t>(messages->size), messages->crc);
}

// After an archiver run changed the packet: what it made of it, unless the
// packet was replaced at the same time.
void takeChangedPacket(const Packet& packet,
                       bool (*madeFrom)(const PacketIdentity& packet, const PacketIdentity& before)) {
  PacketIdentity changed = identifyPacket(packet.file);
  if (!madeFrom(changed, RunJournal.identity)) host::abortRun(PacketReplacedMeanwhile, packet.shown.c_str());
  RunJournal.identity = changed;
}

// A run that begins with the pass: from the packet, or from its backup.
void startRun(const ResumePlan& plan, const Packet& packet) {
  RunJournal = Journal{};
  if (plan.kind == ResumeKind::RestartFromBackup)
    RunJournal.backup = plan.journal.backup;
  else
    checkPacketHasMessages(packet);
  RunJournal.packet = packet.location;
  RunJournal.ndxfiles = Options.Ndxfiles;
  RunJournal.identity = packet.identity;
  RunJournal.files = filesMadeBeforePass(Options.Ndxfiles, packet.sideFiles);
  recordStage(Stage::Started);
  cleanPacket(sourceOf(plan, packet), packet);
  RunJournal.files = recordWorkFiles(Options.Ndxfiles, packet.sideFiles);
  recordStage(Stage::Passed);
}

// A run that takes the work files of an interrupted one, with the Ndxfiles
// setting that run had.
void continueRun(const ResumePlan& plan) {
  RunJournal = plan.journal;
  openZipLog();
}

// The stages after done: backup, strip run, pack run, clean-up.
void finishRun(Stage done, const Packet& packet) {
  if (done < Stage::BackedUp) {
    checkPacketUnchanged(packet);
    // A packet that lacks MESSAGES.DAT is being cleaned from its backup.
    if (Options.Backup && RunJournal.identity.hasMessages) {
      // A copy just made holds what the packet holds: only a kept backup
      // is read for its identity.
      PacketIdentity backup = backupPacket(packet) ? identifyCopy(packet.backupFile, RunJournal.identity)
                                                   : identifyPacket(packet.backupFile);
      if (backup.present) RunJournal.backup = backup;
    }
    recordStage(Stage::BackedUp);
  }
  if (done < Stage::Stripped) {
    makeOriginalDurable(packet);
    checkPacketUnchanged(packet);
    stripPacket(packet);
    takeChangedPacket(packet, isStrippedFrom);
    recordStage(Stage::Stripped);
  }
  if (done < Stage::Packed) {
    checkPacketUnchanged(packet);
    if (RunJournal.ndxfiles) checkZipList(RunJournal.files);
    packPacket(packet, RunJournal.ndxfiles);
    takeChangedPacket(packet, isPackedFromOurMessages);
    recordStage(Stage::Packed);
  } else {
    // Packed by an interrupted run, which may have ended before pkzip
    // synced the directory.
    syncDirectoryOrStop(std::string(host::directoryOf(packet.file)), ThePacket);
  }
  host::consoleWrite(CleaningUp);
  deleteWorkFiles(RunJournal.files);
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
  return dryRun(done, packet, [&] { cleanPacket(source, packet); });
}

}  // namespace

int runMsgsieve(int argc, char** argv) {
  CommandLine line;
  if (int code = readCommandLine(argc, argv, line); code >= 0) return code;
  host::consoleWrite(line.dryRun ? DryRunBanner : Banner);
  host::setInterruptCleanup(endLogLine);
  resetRun();
  refuseUnwritable("");
  claimDirectory("", line.dryRun);
  readSettings(line, argv[0]);

  Packet packet = choosePacket(line.specs);
  reportPacket(packet);
  claimPacketDirectory(packet, line.dryRun);
  inspectPacket(packet);
  host::stopIfInterrupted();
  // A dry run leaves even a journal it cannot read as it is.
  ResumePlan plan = planResume(readJournal(!line.dryRun), packet);
  if (plan.line) host::consoleWrite(plan.line);
  carrySideFiles(packet, plan.sideFiles);
  // Before anything is extracted, in a dry run as in a run.
  checkRunCanFinish(packet, plan);
  if (line.dryRun) return dryRunOf(plan, packet);
  removeWorkFiles(plan.stale);
  if (plan.kind == ResumeKind::Continue)
    continueRun(plan);
  else
    startRun(plan, packet);
  finishRun(plan.done, packet);
  return 0;
}
