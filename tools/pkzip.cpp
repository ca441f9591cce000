// pkzip work-alike: adds files to a ZIP archive under their upper-case base
// names, or deletes members. Every change replaces the archive at once
// (zip_edit.h); this is its command line.
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "host/clock.h"
#include "host/files.h"
#include "host/memory.h"
#include "zip_edit.h"
#include "zipwork.h"

namespace fs = std::filesystem;
using namespace zipwork;

namespace {

constexpr const char* Usage =
    "Usage: pkzip [-k] [-j] [-eX] [-x PATTERN]... [--] ARCHIVE FILE... [@LIST]\n"
    "       pkzip -d [-k] [--] ARCHIVE PATTERN...\n"
    "Adds or replaces files (stored under their base names in upper case), or\n"
    "with -d deletes the members matching the patterns (wildcards, case ignored).\n"
    "The archive is replaced once, and only while it is still the file read.\n"
    "  @LIST      a text file naming one file per line\n"
    "  -eX        compression: x maximum, n normal (default), f fast, s super fast,\n"
    "             0 none\n"
    "  -j         mark the files added as cleaned by msgsieve (an extra field\n"
    "             that readers skip)\n"
    "  -k         keep the archive's own date and time\n"
    "  -x PATTERN leave the members matching PATTERN out of the new archive, in\n"
    "             the same run that adds the files (may be given more than once)\n"
    "  --archive-fd=N  read the archive through the inherited open handle N,\n"
    "             which must be the file ARCHIVE names\n"
    "  --leased   handle N holds a read lease: the archive is replaced only\n"
    "             while no other program has opened it for writing\n"
    "  --sync-directory  what the archive's directory holds is on disk before\n"
    "             the archive is replaced (synced with the new archive's data)\n"
    "  --         ends the options: an ARCHIVE or FILE may then begin with \"-\"\n"
    "  -h, --help show this help;  --version  show the version\n"
    "Options may be given in either case.\n";

// The names of a list file, one a line; line ends (CR LF or LF) and
// trailing blanks are dropped, empty lines passed over.
int readList(const std::string& listName, std::vector<std::string>& names) {
  std::ifstream list(host::resolvePath(listName), std::ios::binary);
  if (!list) return fail(ExitFileNotFound, listName + ": list file not found");
  std::string entry;
  // Anything up to a space counts as blank, so "A.TXT \r" gives "A.TXT"; leading blanks stay.
  // Without the cast, a name ending in a byte such as 0xE9 would lose it where char is signed, as
  // -23 is below ' '.
  while (std::getline(list, entry)) {
    while (!entry.empty() && static_cast<unsigned char>(entry.back()) <= ' ') entry.pop_back();
    if (!entry.empty()) names.push_back(entry);
  }
  return ExitSuccess;
}

// Host paths of the files a name stands for: wildcards through the
// directory search, other names through the resolver.
int findFilesToAdd(const std::string& name, std::vector<std::string>& files) {
  // A pattern may add several files but must match at least one.
  if (name.find_first_of("*?") != std::string::npos) {
    auto found = host::findFiles(name);
    if (found.empty()) return fail(ExitFileNotFound, name + ": no file found");
    for (auto& file : found) files.push_back(file.path);
    return ExitSuccess;
  }
  std::string path = host::resolvePath(name);
  // With an error_code the check does not throw: a path that cannot be examined counts as not
  // found.
  std::error_code ignored;
  if (!fs::is_regular_file(path, ignored)) return fail(ExitFileNotFound, name + ": file not found");
  files.push_back(path);
  return ExitSuccess;
}

// Works in two passes: lists are first expanded in place, then each name is turned into host
// paths, so operand order is kept. A list's own entries are not expanded again: "@MORE" inside a
// list is a file name, as is a lone "@" operand. The first name that fails ends the run before
// addFiles reaches the archive. Duplicates are not removed here.
int collectFiles(const std::vector<std::string>& operands, std::vector<std::string>& files) {
  std::vector<std::string> names;
  for (auto& operand : operands) {
    if (operand.size() > 1 && operand[0] == '@') {
      if (int code = readList(operand.substr(1), names)) return code;
    } else {
      names.push_back(operand);
    }
  }
  for (auto& name : names)
    if (int code = findFilesToAdd(name, files)) return code;
  // Reached when the operands were all lists without a name in them, since any other name either
  // yields a file or has already failed.
  if (files.empty()) return fail(ExitFileNotFound, "no files to add");
  return ExitSuccess;
}

// How either change holds the archive and replaces it.
ArchiveChange changeOf(const CommandLine& line) {
  ArchiveChange change;
  change.keepStamp = hasOption(line, 'k');
  change.archiveHandle = line.archiveHandle;
  change.leased = line.leased;
  change.syncDirectoryFirst = line.syncDirectory;
  return change;
}

int addFiles(const CommandLine& line) {
  const Compression* compression = chooseCompression(line.compression);
  if (!compression) return showUsage(Usage, false);
  std::vector<std::string> files;
  if (int code = collectFiles({line.operands.begin() + 1, line.operands.end()}, files)) return code;
  ArchiveChange change = changeOf(line);
  change.mark = hasOption(line, 'j');
  change.leftOut = line.leftOut;
  // The names of a directory of many index files, read to find the list
  // file, would stay in memory through the whole change.
  host::forgetListings();
  return addToArchive(line.operands[0], std::move(files), *compression, change);
}

int deleteMembers(const CommandLine& line) {
  std::vector<std::string> patterns(line.operands.begin() + 1, line.operands.end());
  return deleteFromArchive(line.operands[0], patterns, changeOf(line));
}

}  // namespace

int main(int argc, char** argv) {
  host::returnLargeBlocksWhenFreed();
  host::nameLocalZone();
  ProgramName = "pkzip";
  CommandLine line;
  if (int code = parseCommandLine(argc, argv, "dkejx", Usage, line, true); code >= 0) return code;
  bool deleting = hasOption(line, 'd');
  if (deleting && hasOption(line, 'e')) return usageError("option -e does not go with -d");
  if (deleting && hasOption(line, 'x')) return usageError("option -x does not go with -d");
  if (line.leased && line.archiveHandle < 0) return usageError("option --leased needs --archive-fd");
  if (!chooseCompression(line.compression))
    return usageError(std::string("unknown compression -e") + line.compression);
  if (line.operands.size() < 2)
    return usageError(deleting ? "an archive and a pattern are needed" : "an archive and a file are needed");
  return deleting ? deleteMembers(line) : addFiles(line);
}
