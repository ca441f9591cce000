// The three runs of the external archivers, ZIP.LOG and the work files.
#include "run/archiver.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "host/console.h"
#include "host/files.h"
#include "host/held_file.h"
#include "host/names.h"
#include "host/process.h"
#include "host/signals.h"
#include "qwk/work_names.h"
#include "run/work_files.h"

namespace {

// What tells one archiver run from another.
struct ArchiverRun {
  const char* consoleLine;
  const char* program;
  const char* startFailureText;
  const char* returnCodeLine;
};

constexpr ArchiverRun ExtractRun{
    "Extracting:            MESSAGES.DAT and CONTROL.DAT\r\n",
    "pkunzip",
    "PKUNZIP execution failed",
    "PKUNZIP could not extract MESSAGES.DAT and CONTROL.DAT: Return code = %d\r\n",
};
// The strip run's line is printed before the one run that strips and packs.
constexpr const char* StripLine = "Stripping old packet:  %s\r\n";
constexpr ArchiverRun PackRun{
    "Packing:               MESSAGES.DAT%s\r\n",
    "pkzip",
    "PKZIP execution failed",
    "PKZIP could not replace MESSAGES.DAT: Return code = %d\r\n",
};

constexpr const char* ZipLogFailure = "Zip Log file could not be created";
// pkzip's return code for an archive that is no longer the file it read.
constexpr int ArchiveChanged = 9;
constexpr const char* MoreInformationLine = "The file ZIP.LOG may give more information\r\n";
constexpr const char* IndexFilesText = " and *.NDX";

// Work files are made under the names the console texts spell; the names
// handed to the archivers are theirs to match without regard to case.
constexpr const char* ZipLogName = work_names::ZipLog;
constexpr const char* MessagesName = work_names::MessagesMember;
constexpr const char* ControlName = work_names::ControlMember;
constexpr const char* ZipListArgument = work_names::ZipListArgument;
constexpr const char* IndexPattern = work_names::IndexPattern;
// Before the packet's name, so that a packet named "-h" is a packet.
constexpr const char* EndOfOptions = "--";

// After an archiver's return code, its own last error lines from ZIP.LOG:
// at most this many, found in at most this much of the log's end.
constexpr std::size_t MostReasonLines = 3;
constexpr std::size_t ReasonSpan = 4096;

constexpr int StandardOutput = 1;
constexpr int StandardError = 2;

int ZipLog = -1;       // open from extractPacket to deleteWorkFiles
int SavedOutput = -1;  // standard output as it was before the first run
int SavedError = -1;   // standard error likewise

// The archiver's error lines in what it wrote to ZIP.LOG: those that begin
// with its name and ": ", as each of ours writes them, the last few, as
// they are (a missing line end added). output begins at a line's start
// when whole. The archive named as handed over is named as the run names it.
std::string reasonLines(std::string_view output, bool whole, std::string_view program, const std::string& handed,
                        const std::string& named) {
  // The end of the line output begins with, its line end included.
  auto lineEnd = [&output] {
    std::size_t end = output.find('\n');
    return end == std::string_view::npos ? output.size() : end + 1;
  };
  if (!whole) output.remove_prefix(lineEnd());
  const std::string mark = std::string(program) + ": ";
  std::vector<std::string> lines;
  while (!output.empty()) {
    std::size_t end = lineEnd();
    std::string line(output.substr(0, end));
    output.remove_prefix(end);
    if (line.rfind(mark, 0) != 0) continue;
    if (line.back() != '\n') line += '\n';
    for (std::size_t at = 0; handed != named && (at = line.find(handed, at)) != std::string::npos; at += named.size())
      line.replace(at, handed.size(), named);
    lines.push_back(std::move(line));
  }
  std::string text;
  for (std::size_t i = lines.size() > MostReasonLines ? lines.size() - MostReasonLines : 0; i < lines.size(); ++i)
    text += lines[i];
  return text;
}

// Runs the archiver with standard output on ZIP.LOG; ends the run when it
// cannot be started or returns non-zero, the archiver's own error lines
// after its return code (for pkzip's code of a packet that changed under
// it, with the line that says so when one is given). archive is the
// archive's name as handed over, named as the run names it.
void run(const ArchiverRun& row, const std::vector<std::string>& arguments, const std::string& archive,
         const std::string& named, const std::string* changedPacket = nullptr) {
  // The children's error lines go to ZIP.LOG as well, where the console
  // line after a failed run points; ours go to standard error again.
  const long long logStart = host::handleFileSize(ZipLog);
  host::duplicateHandleOnto(ZipLog, StandardOutput);
  host::duplicateHandleOnto(ZipLog, StandardError);
  int result = host::runProgram(row.program, arguments);
  int error = errno;
  host::duplicateHandleOnto(SavedError, StandardError);
  if (result == 0) {
    host::duplicateHandleOnto(SavedOutput, StandardOutput);
    return;
  }
  // A child stopped for a signal the run caught is no archiver failure;
  // one that completed lets the run record its work first.
  host::stopIfInterrupted();
  // A packet written into while pkzip read it may fail it otherwise.
  if (changedPacket && (result == ArchiveChanged || host::heldFileDisturbed()))
    host::abortRun(PacketReplacedMeanwhile, changedPacket->c_str());
  host::errorWrite("\r\n");
  if (result == -1) {
    errno = error;
    host::reportSystemError(row.startFailureText);
    host::endProcess(1);
  }
  host::errorPrintf(row.returnCodeLine, result);
  const std::string output = host::readFileTail(ZipLogName, std::max(logStart, 0LL), ReasonSpan);
  const long long logEnd = host::handleFileSize(ZipLog);
  const bool whole = logEnd - std::max(logStart, 0LL) <= static_cast<long long>(output.size());
  if (std::string reasons = reasonLines(output, whole, row.program, archive, named); !reasons.empty())
    host::errorWrite(reasons);
  host::abortRun("%s", MoreInformationLine);
}

}  // namespace

void carrySideFiles(Packet& packet, const SideFileSet& sideFiles) {
  packet.sideFiles = sideFiles;
  packet.members = {{MessagesName, ControlName}, {IndexPattern, MessagesName}, {MessagesName}};
  forEachSideFile(sideFiles, [&packet](const SideFile& side) {
    const std::string name = host::lowerAscii(side.name);
    packet.members.extracted.push_back(name);
    packet.members.stripped.push_back(name);
    packet.members.packed.push_back(name);
  });
}

void extractPacket(const std::string& archive, const Packet& packet) {
  host::consoleWrite(ExtractRun.consoleLine);
  openZipLog();
  // A dry run extracts in its scratch directory: the archive is handed
  // over as found from the directory the run stands for.
  const std::string handed = host::fromRunDirectory(archive);
  std::vector<std::string> arguments{"-o", EndOfOptions, handed};
  arguments.insert(arguments.end(), packet.members.extracted.begin(), packet.members.extracted.end());
  run(ExtractRun, arguments, handed, archive);
}

void openZipLog() {
  ZipLog = host::createFile(ZipLogName, 0);
  if (ZipLog < 1) {
    host::reportSystemError(ZipLogFailure);
    host::endProcess(1);
  }
  SavedOutput = host::duplicateHandle(StandardOutput);
  SavedError = host::duplicateHandle(StandardError);
}

void replacePacket(const Packet& packet, bool ndxfiles, char packtype, bool directoryFirst) {
  host::consolePrintf(StripLine, packet.shown.c_str());
  host::consolePrintf(PackRun.consoleLine, ndxfiles ? IndexFilesText : "");
  // -j marks the repacked packet as cleaned, so that a later run keeps the
  // backup of the board's packet.
  std::vector<std::string> arguments{"-k", "-j"};
  if (packtype) arguments.push_back(std::string("-e") + packtype);
  for (const std::string& member : packet.members.stripped) arguments.insert(arguments.end(), {"-x", member});
  // pkzip reads the packet through the handle the run holds it by, so that
  // what it replaces is the file the run identified.
  const int held = host::heldHandle();
  if (held >= 0) {
    arguments.push_back("--archive-fd=" + std::to_string(held));
    if (host::heldFileLeased()) arguments.push_back("--leased");
  }
  if (directoryFirst) arguments.push_back("--sync-directory");
  arguments.insert(arguments.end(), {EndOfOptions, packet.file});
  arguments.insert(arguments.end(), packet.members.packed.begin(), packet.members.packed.end());
  if (ndxfiles) arguments.push_back(ZipListArgument);
  host::shareHeldFile(true);
  run(PackRun, arguments, packet.file, packet.file, &packet.shown);
  host::shareHeldFile(false);
}

void deleteWorkFiles(const WorkFiles& files) {
  host::closeHandle(ZipLog);
  ZipLog = -1;
  removeWorkFiles(files);
}
