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
#include "filter/pass_frame.h"
#include "host/console.h"
#include "host/files.h"
#include "host/process.h"
#include "qwk/control.h"
#include "qwk/index.h"
#include "run/archiver.h"
#include "run/backup.h"
#include "filter/message_places.h"
#include "run/journal.h"
#include "run/packet_facts.h"
#include "host/directories.h"
#include "host/locks.h"
#include "run/command_line.h"
#include "run/dry_run.h"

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
constexpr char RestartingRun[] = "Finishing an interrupted run: starting again from the packet\r\n";
constexpr char FinishingRun[] = "Finishing an interrupted run: repacking from its work files\r\n";
constexpr char OtherRunUnfinished[] =
    "\r\nAn interrupted run on %s is unfinished: run MSGSIEVE on that packet first - aborted\r\n";
constexpr char WorkFilesGone[] =
    "\r\nThe interrupted run's MESSAGES.DAT is gone; %s holds the packet as it was - aborted\r\n";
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
  for (char& c : path)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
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

// How far an interrupted run of this packet got: the stages after it are
// what is left to do. Stage::None starts from the packet.
Stage resumePoint(const Journal& journal, const std::string& location) {
  if (journal.stage == Stage::None) return Stage::None;
  bool packetMayLackMessages = journal.stage == Stage::BackedUp || journal.stage == Stage::Stripped;
  if (journal.packet != location) {
    // The work files are that packet's messages, which it may lack now.
    if (packetMayLackMessages) host::abortRun(OtherRunUnfinished, journal.packet.c_str());
    return Stage::None;
  }
  bool workFilesNeeded = journal.stage != Stage::Started && journal.stage != Stage::Packed;
  if (journal.stage == Stage::Started || (workFilesNeeded && !host::fileExists("MESSAGES.DAT"))) {
    if (packetMayLackMessages) host::abortRun(WorkFilesGone, formBackupPath(PacketPath.data()).c_str());
    host::consoleWrite(RestartingRun);
    return Stage::None;
  }
  host::consoleWrite(FinishingRun);
  Options.Ndxfiles = journal.ndxfiles;
  // The rewritten HEADERS.DAT and VOTING.DAT wait beside MESSAGES.DAT when
  // the packet had them.
  packetHasHeaders = host::fileExists("HEADERS.DAT");
  packetHasVoting = host::fileExists("VOTING.DAT");
  return journal.stage;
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

// A packet without MESSAGES.DAT has nothing to clean; when an earlier run
// was cut short after taking it out, the backup holds it. Notes whether
// the packet holds HEADERS.DAT and VOTING.DAT.
void checkPacketHasMessages() {
  PacketFacts facts = inspectPacket(PacketFile);
  packetHasHeaders = facts.hasHeaders;
  packetHasVoting = facts.hasVoting;
  if (!facts.readable || facts.hasMessages) return;
  std::string backup = formBackupPath(PacketPath.data());
  std::string destination = backupFile(backup, PacketFile);
  if (host::fileExists(destination) && !host::sameFile(destination, PacketFile))
    host::abortRun(NoMessagesBackupHolds, backup.c_str());
  host::abortRun("%s", NoMessages);
}

// From the packet to the cleaned MESSAGES.DAT and index files in the
// current directory.
void cleanPacket() {
  extractPacket(PacketFile.c_str());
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

}  // namespace

int runMsgsieve(int argc, char** argv) {
  CommandLine line;
  if (int code = readCommandLine(argc, argv, line); code >= 0) return code;
  host::consoleWrite(line.dryRun ? DryRunBanner : Banner);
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
  const std::string location = packetLocation(PacketFile);
  Stage done = resumePoint(readJournal(), location);
  if (done == Stage::None) checkPacketHasMessages();
  if (line.dryRun) return dryRun(done, cleanPacket);
  if (done == Stage::None) {
    writeJournal(Stage::Started, location, Options.Ndxfiles);
    cleanPacket();
    writeJournal(Stage::Passed, location, Options.Ndxfiles);
  } else {
    openZipLog();
  }
  if (done < Stage::BackedUp) {
    if (Options.Backup) backupPacket(PacketPath.data(), PacketFile.c_str());
    writeJournal(Stage::BackedUp, location, Options.Ndxfiles);
  }
  if (done < Stage::Stripped) {
    stripPacket(PacketPath.data(), PacketFile.c_str());
    writeJournal(Stage::Stripped, location, Options.Ndxfiles);
  }
  if (done < Stage::Packed) {
    packPacket(PacketFile.c_str());
    writeJournal(Stage::Packed, location, Options.Ndxfiles);
  }
  host::consoleWrite(CleaningUp);
  deleteWorkFiles();
  removeJournal();
  host::consoleWrite(Done);
  writeLogEnd();
  return 0;
}
