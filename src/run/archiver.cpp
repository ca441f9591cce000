// The three runs of the external archivers, ZIP.LOG and the work files.
#include "run/archiver.h"

#include <cerrno>
#include <cstring>

#include "config/options.h"
#include "host/console.h"
#include "host/files.h"
#include "host/names.h"
#include "host/process.h"
#include "host/signals.h"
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
constexpr ArchiverRun StripRun{
    "Stripping old packet:  %s\r\n",
    "pkzip",
    "PKZIP execution failed",
    "PKZIP could not delete MESSAGES.DAT and/or *.NDX files: Return code = %d\r\n",
};
constexpr ArchiverRun PackRun{
    "Packing:               MESSAGES.DAT%s\r\n",
    "pkzip",
    "PKZIP execution failed",
    "PKZIP could not replace MESSAGES.DAT: Return code = %d\r\n",
};

constexpr const char* ZipLogFailure = "Zip Log file could not be created";
constexpr const char* MoreInformationLine = "The file ZIP.LOG may give more information\r\n";
constexpr const char* IndexFilesText = " and *.NDX";

// Work files are made under the names the console texts spell; the names
// handed to the archivers are theirs to match without regard to case.
constexpr const char* ZipLogName = "ZIP.LOG";
constexpr const char* MessagesName = "messages.dat";
constexpr const char* ControlName = "control.dat";
constexpr const char* ZipListArgument = "@ziplist.ndx";
constexpr const char* IndexPattern = "*.ndx";
// Before the packet's name, so that a packet named "-h" is a packet.
constexpr const char* EndOfOptions = "--";

constexpr int StandardOutput = 1;
constexpr int StandardError = 2;

int ZipLog = -1;       // open from extractPacket to deleteWorkFiles
int SavedOutput = -1;  // standard output as it was before the first run
int SavedError = -1;   // standard error likewise

// Runs the archiver with standard output on ZIP.LOG; ends the run when it
// cannot be started or returns non-zero.
void run(const ArchiverRun& row, const std::vector<std::string>& arguments) {
  // The children's error lines go to ZIP.LOG as well, where the console
  // line after a failed run points; ours go to standard error again.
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
  host::errorWrite("\r\n");
  if (result == -1) {
    errno = error;
    host::reportSystemError(row.startFailureText);
    host::endProcess(1);
  }
  host::errorPrintf(row.returnCodeLine, result);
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
  std::vector<std::string> arguments{"-o", EndOfOptions, archive};
  arguments.insert(arguments.end(), packet.members.extracted.begin(), packet.members.extracted.end());
  run(ExtractRun, arguments);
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

void stripPacket(const Packet& packet) {
  host::consolePrintf(StripRun.consoleLine, packet.shown.c_str());
  std::vector<std::string> arguments{"-d", "-k", EndOfOptions, packet.file};
  arguments.insert(arguments.end(), packet.members.stripped.begin(), packet.members.stripped.end());
  run(StripRun, arguments);
}

void packPacket(const Packet& packet, bool ndxfiles) {
  host::consolePrintf(PackRun.consoleLine, ndxfiles ? IndexFilesText : "");
  // -j marks the repacked packet as cleaned, so that a later run keeps the
  // backup of the board's packet.
  std::vector<std::string> arguments{"-k", "-j"};
  if (Options.Packtype) arguments.push_back(std::string("-e") + Options.Packtype);
  arguments.insert(arguments.end(), {EndOfOptions, packet.file});
  arguments.insert(arguments.end(), packet.members.packed.begin(), packet.members.packed.end());
  if (ndxfiles) arguments.push_back(ZipListArgument);
  run(PackRun, arguments);
}

void deleteWorkFiles(const WorkFiles& files) {
  host::closeHandle(ZipLog);
  ZipLog = -1;
  removeWorkFiles(files);
}
