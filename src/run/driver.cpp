// The run driver: every step of a run, once each, in a fixed order.
#include "run/driver.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
#include "run/packet_facts.h"
#include "run/resume.h"
#include "run/work_files.h"

std::array<char, PacketPathLength + 1> PacketPath;
std::string PacketFile;

namespace {

constexpr char Banner[] = "MSGSIEVE V1.10\r\n\n";
constexpr char DryRunBanner[] = "MSGSIEVE V1.10 (dry run)\r\n\n";
constexpr char NoFilesFound[] = "\r\nNo files found matching \"%s\" - aborted\r\n";
constexpr char PathTooLong[] = "\r\nPacket path too long - aborted\r\n";
constexpr char ProcessingPacket[] = "Processing packet:     %s\r\n";
constexpr char PacketLog[] =
    "**     Processing \"%s\"\n**     Packet created on %4.4d/%2.2d/%2.2d at %2.2d:%2.2d:%2.2d\n**\n";
constexpr char RenameFailed[] = "Rename failed";
constexpr char CleaningUp[] = "Cleaning up:           Deleting work files.\r\n";
constexpr char Done[] = "\r\nDone!\r\n";
constexpr char DirectoryInUse[] = "\r\nAnother MSGSIEVE run is using this directory - aborted\r\n";
constexpr char DirectoryUnwritable[] = "\r\nUnable to write in the directory %s: %s - aborted\r\n";
constexpr char PacketReplacedMeanwhile[] = "\r\n%s was replaced while the run went on; it is left as it is - aborted\r\n";
constexpr char NoMessages[] = "\r\nThe packet holds no MESSAGES.DAT - aborted\r\n";
constexpr char NoMessagesBackupHolds[] =
    "\r\nThe packet holds no MESSAGES.DAT; %s holds the packet as it was - aborted\r\n";

struct ChosenPacket {
  std::string_view spec;  // the specification that found it
  host::FoundFile file;
};

// The pass resets its own state when it begins (passMessages).
void resetRun() { resetOptions(); }

// Ends the run unless text fits into PacketPath.
void checkFitsPacketPath(std::string_view text) {
  if (text.size() > PacketPathLength) host::abortRun("%s", PathTooLong);
}

bool isLater(const host::FoundFile& match, const host::FoundFile& candidate) {
  return match.date > candidate.date || (match.date == candidate.date && match.time > candidate.time);
}

// The newest match of all the specifications (a shell hands over an
// unquoted *.QWK as many names): a later one replaces the candidate only
// with a strictly later stamp, so of equal stamps the one reported first
// wins, the specifications taken in their order.
ChosenPacket choosePacket(const std::vector<std::string_view>& specs) {
  std::optional<ChosenPacket> chosen;
  for (std::string_view spec : specs)
    for (host::FoundFile& match : host::findFiles(spec))
      if (!chosen || isLater(match, chosen->file)) chosen = ChosenPacket{spec, std::move(match)};
  if (!chosen) {
    std::string all;
    for (std::string_view spec : specs) {
      if (!all.empty()) all += ' ';
      all.append(spec);
    }
    host::abortRun(NoFilesFound, all.c_str());
  }
  return *chosen;
}

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The directory part of the specification (both separators count, so a
// directory given with "/" is not lost) or its drive, then the found name,
// upper-cased.
void composePacketPath(std::string_view spec, const std::string& name) {
  std::size_t separator = spec.find_last_of("\\/");
  std::string path(separator == std::string_view::npos ? std::string_view{} : spec.substr(0, separator + 1));
  if (path.size() < 2 && spec.size() >= 2 && isAsciiLetter(spec[0]) && spec[1] == ':') path = spec.substr(0, 2);
  path += name;
  checkFitsPacketPath(path);
  path = host::upperAscii(path);
  std::memcpy(PacketPath.data(), path.c_str(), path.size() + 1);
}

void reportPacket(const host::FoundFile& packet) {
  host::consolePrintf(ProcessingPacket, PacketPath.data());
  logPrintf(PacketLog, PacketPath.data(), (packet.date >> 9) + 1980, (packet.date >> 5) & 0x0F, packet.date & 0x1F,
            packet.time >> 11, (packet.time >> 5) & 0x3F, (packet.time & 0x1F) * 2);
}

void replaceMessageFile() {
  host::removeFile("CONTROL.DAT");
  host::removeFile("MESSAGES.DAT");
  if (host::renameFile("MESSAGES.NEW", "MESSAGES.DAT") != 0) {
    host::reportSystemError(RenameFailed);
    host::endProcess(1);
  }
}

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

std::string directoryOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file written anew beside the old one takes its name.
void replaceSideFile(const char* file, const char* replacement) {
  host::removeFile(file);
  if (host::renameFile(replacement, file) != 0) {
    host::reportSystemError(RenameFailed);
    host::endProcess(1);
  }
}

// HEADERS.DAT and VOTING.DAT name the messages by their places in
// MESSAGES.DAT, which the pass changed: they are written anew beside it,
// both before either replaces the old one.
void replaceSideFiles() {
  if (packetHasHeaders) rewriteHeadersFile("HEADERS.DAT", "HEADERS.NEW", fateOfMessage);
  if (packetHasVoting) rewriteVotingFile("VOTING.DAT", "VOTING.NEW", fateOfMessage);
  if (packetHasHeaders) replaceSideFile("HEADERS.DAT", "HEADERS.NEW");
  if (packetHasVoting) replaceSideFile("VOTING.DAT", "VOTING.NEW");
}

// What the run takes from the packet's members beside MESSAGES.DAT.
void noteMembers(const PacketFacts& facts) {
  packetHasHeaders = facts.hasHeaders;
  packetHasVoting = facts.hasVoting;
}

// A packet without MESSAGES.DAT has nothing to clean; when an earlier run
// was cut short after taking it out, the backup holds it. Notes the side
// files the packet holds.
void checkPacketHasMessages() {
  PacketFacts facts = inspectPacket(PacketFile);
  noteMembers(facts);
  if (!facts.readable || facts.hasMessages) return;
  std::string backup = formBackupPath(PacketPath.data());
  std::string destination = backupFile(backup, PacketFile);
  if (host::fileExists(destination) && !host::sameFile(destination, PacketFile))
    host::abortRun(NoMessagesBackupHolds, backup.c_str());
  host::abortRun("%s", NoMessages);
}

// From the packet (or its backup) to the cleaned MESSAGES.DAT and index
// files in the current directory.
void cleanPacket(const char* source) {
  extractPacket(source);
  host::stopIfInterrupted();
  readUserName();
  if (Options.Ndxfiles) openIndexFiles();
  if (Options.All2Conf) readConferenceTable();
  writeLogSeparator();
  PassFiles files;
  files.recordPlaces = packetHasHeaders || packetHasVoting;
  passMessages(files);
  replaceMessageFile();
  replaceSideFiles();
  if (Options.Ndxfiles) closeIndexFiles();
}

// The journal of this run, as its last stage wrote it.
Journal RunJournal;

void recordStage(Stage stage) {
  RunJournal.stage = stage;
  writeJournal(RunJournal);
  host::stopIfInterrupted();
}

std::string backupOfPacket() { return backupFile(formBackupPath(PacketPath.data()), PacketFile); }

// Before the backup copies the packet and before each archiver run that
// changes it: a packet replaced meanwhile (a download finished by rename)
// is left as it is, and so are the work files, for the next run to sort out.
void checkPacketUnchanged() {
  if (identifyPacket(PacketFile) != RunJournal.identity) host::abortRun(PacketReplacedMeanwhile, PacketPath.data());
}

bool isPackedFromOurMessages(const PacketIdentity& packet, const PacketIdentity& before) {
  const WorkFile* messages = findWorkFile(RunJournal.files, "MESSAGES.DAT");
  return messages && isPackedFrom(packet, before, static_cast<std::uint64_t>(messages->size), messages->crc);
}

// After an archiver run changed the packet: what it made of it, unless the
// packet was replaced at the same time.
void takeChangedPacket(bool (*madeFrom)(const PacketIdentity& packet, const PacketIdentity& before)) {
  PacketIdentity changed = identifyPacket(PacketFile);
  if (!madeFrom(changed, RunJournal.identity)) host::abortRun(PacketReplacedMeanwhile, PacketPath.data());
  RunJournal.identity = changed;
}

// A run that begins with the pass: from the packet, or from its backup.
void startRun(const ResumePlan& plan, const PacketNow& now) {
  std::string source = PacketFile;
  RunJournal = Journal{};
  if (plan.kind == ResumeKind::RestartFromBackup) {
    source = now.backupFile;
    noteMembers(inspectPacket(source));
    RunJournal.backup = plan.journal.backup;
  } else {
    checkPacketHasMessages();
  }
  RunJournal.packet = now.location;
  RunJournal.ndxfiles = Options.Ndxfiles;
  RunJournal.identity = now.identity;
  RunJournal.files = filesMadeBeforePass(Options.Ndxfiles);
  recordStage(Stage::Started);
  cleanPacket(source.c_str());
  RunJournal.files = recordWorkFiles(Options.Ndxfiles);
  recordStage(Stage::Passed);
}

// A run that takes the work files of an interrupted one.
void continueRun(const ResumePlan& plan) {
  RunJournal = plan.journal;
  Options.Ndxfiles = RunJournal.ndxfiles;
  for (const SideFile& side : SideFiles) *side.present = findWorkFile(RunJournal.files, side.name) != nullptr;
  openZipLog();
}

// The stages after done: backup, strip run, pack run, clean-up.
void finishRun(Stage done) {
  if (done < Stage::BackedUp) {
    checkPacketUnchanged();
    // A packet that lacks MESSAGES.DAT is being cleaned from its backup.
    if (Options.Backup && RunJournal.identity.hasMessages) {
      backupPacket(PacketPath.data(), PacketFile.c_str());
      if (PacketIdentity backup = identifyPacket(backupOfPacket()); backup.present) RunJournal.backup = backup;
    }
    recordStage(Stage::BackedUp);
  }
  if (done < Stage::Stripped) {
    // Without a backup, the work files are the only copy of the messages
    // once the strip run begins; with one, a later run that finds them
    // torn starts again from it.
    if (!RunJournal.backup) makeWorkFilesDurable(RunJournal.files);
    checkPacketUnchanged();
    stripPacket(PacketPath.data(), PacketFile.c_str());
    takeChangedPacket(isStrippedFrom);
    recordStage(Stage::Stripped);
  }
  if (done < Stage::Packed) {
    checkPacketUnchanged();
    if (Options.Ndxfiles) checkZipList(RunJournal.files);
    packPacket(PacketFile.c_str());
    takeChangedPacket(isPackedFromOurMessages);
    recordStage(Stage::Packed);
  }
  host::consoleWrite(CleaningUp);
  deleteWorkFiles(RunJournal.files);
  removeJournal();
  host::consoleWrite(Done);
  writeLogEnd();
}

// The dry run cleans copies of what a run would clean: the packet, or its
// backup where a run would start again from that.
int dryRunOf(const ResumePlan& plan, const PacketNow& now) {
  std::string source = PacketFile;
  if (plan.kind == ResumeKind::RestartFromBackup) {
    source = now.backupFile;
    noteMembers(inspectPacket(source));
  } else if (plan.kind != ResumeKind::Continue) {
    checkPacketHasMessages();
  }
  // The dry run works in a directory of its own.
  if (source.front() != '/') source = host::absoluteDirectory("") + "/" + source;
  Stage done = plan.kind == ResumeKind::Continue ? plan.done : Stage::None;
  return dryRun(done, [&source] { cleanPacket(source.c_str()); });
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
  if (line.configFile)
    readConfigurationFile(line.configFile);
  else
    readConfiguration(host::programPath(argv[0]).c_str());
  if (!line.dryRun) openRunLog();
  if (line.dryRunLog) openRunLogAt(line.dryRunLog);
  reportKeepList();

  std::vector<std::string_view> specs(line.specs.begin(), line.specs.end());
  for (std::string_view spec : specs) checkFitsPacketPath(spec);
  ChosenPacket packet = choosePacket(specs);
  composePacketPath(packet.spec, packet.file.name);
  PacketFile = packet.file.path;
  reportPacket(packet.file);
  refuseUnwritable(directoryOf(PacketFile));
  claimDirectory(directoryOf(PacketFile), line.dryRun);

  // What is made from the packet's mail is no more open to others than the
  // packet itself.
  host::limitNewFilesTo(PacketFile);
  PacketNow now;
  now.location = packetLocation(PacketFile);
  now.identity = identifyPacket(PacketFile);
  now.backupPath = formBackupPath(PacketPath.data());
  now.backupFile = backupFile(now.backupPath, PacketFile);
  now.packetPath = PacketPath.data();
  host::stopIfInterrupted();
  // A dry run leaves even a journal it cannot read as it is.
  ResumePlan plan = planResume(readJournal(!line.dryRun), now);
  if (plan.line) host::consoleWrite(plan.line);
  if (line.dryRun) return dryRunOf(plan, now);
  removeWorkFiles(plan.stale);
  if (plan.kind == ResumeKind::Continue)
    continueRun(plan);
  else
    startRun(plan, now);
  finishRun(plan.done);
  return 0;
}
