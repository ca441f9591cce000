// The work files a run makes from the packet, as its journal names them:
// recorded once the pass is complete (size and CRC-32, read back after
// they are closed), checked against their records before a later run takes
// them, made durable, removed. Only bare names of the forms the run gives
// its work files are ever taken or removed.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "run/side_files.h"

// A work file the journal names. One that is only made (ZIP.LOG, the
// extracted files, a pass cut short) has no record: it is removed at the
// end, never taken.
struct WorkFile {
  std::string name;  // bare, upper-case, in the working directory
  bool recorded = false;
  std::int64_t size = 0;
  std::uint32_t crc = 0;
  bool operator==(const WorkFile&) const = default;
};
using WorkFiles = std::vector<WorkFile>;

// True when the name is one the run gives a work file: ZIP.LOG,
// CONTROL.DAT, MESSAGES.DAT, MESSAGES.NEW, a side file or its new form,
// PERSONAL.NDX, ZIPLIST.NDX, or a conference index file ("001.NDX" to
// "65535.NDX", as the index writer names them), in upper case.
bool isWorkFileName(std::string_view name);

// What a run has made before its pass is complete, none recorded: ZIP.LOG,
// CONTROL.DAT, MESSAGES.DAT, MESSAGES.NEW, the side files given and their
// new forms and, with ndxfiles, PERSONAL.NDX and ZIPLIST.NDX, whose list
// names the conference index files made so far.
WorkFiles filesMadeBeforePass(bool ndxfiles, const SideFileSet& sideFiles);

// What a complete pass leaves: ZIP.LOG, and recorded, MESSAGES.DAT, the
// side files given and, with ndxfiles, PERSONAL.NDX, every index file that
// ZIPLIST.NDX lists, and ZIPLIST.NDX. Ends the run when a file cannot be
// read back as a regular file of one name, or ZIPLIST.NDX names anything
// but an index file of the run.
WorkFiles recordWorkFiles(bool ndxfiles, const SideFileSet& sideFiles);

// The side files among the files named.
SideFileSet sideFilesAmong(const WorkFiles& files);

// The recorded files that are not there as their records say (a regular
// file of one name, of that size and CRC-32), in the order given: none
// when every one is.
std::vector<std::string> mismatchedWorkFiles(const WorkFiles& files);

// True when the name holds a regular file of one name of this size and
// CRC-32; its bytes are read only when its size is that.
bool holdsCopyOf(std::string_view name, std::uint64_t size, std::uint32_t crc);

// The file's entry, or nullptr.
const WorkFile* findWorkFile(const WorkFiles& files, std::string_view name);

// Removes the files named, and for a ZIPLIST.NDX that is only made (a pass
// cut short), first the index files it lists. Names of other forms are
// passed over; a file that is already gone is no failure.
void removeWorkFiles(const WorkFiles& files);

// Where the run reads or replaces a file of its own in the working
// directory (the journal, the work files, matched as the resolver matches
// names, ASCII case aside) and the backup, the name holds a regular file
// or nothing. Anything else (a FIFO would hold the run for good, a link
// lead elsewhere) ends the run at once with its name and what it is.
void refuseOddFiles(const std::string& backupFile, const std::string& backupShown);

// A file the run keeps under another name before it begins, rather than
// remove or overwrite it (it may be no file of the run's own).
struct SetAside {
  std::string name;
  const char* line;  // the console line, with the name and the name it is kept under
  bool operator==(const SetAside&) const = default;
};
// Renames each file there (host::setAsideFile) and prints its line; ends
// the run when one cannot be renamed.
void setAsideFiles(const std::vector<SetAside>& files);

// Before the pack run: ZIPLIST.NDX is the list recorded, naming only
// recorded files. Another file in its place is set aside (ZIPLIST.N01 to
// ZIPLIST.N99, said on the console) and the list written again from the
// records; the run ends when that fails, before the archiver reads it.
void checkZipList(const WorkFiles& files);
