// The work files a run makes from the packet: their names, records, checks
// and removal.
#include "run/work_files.h"


#include <unordered_set>

#include "filter/pass_frame.h"
#include "host/console.h"
#include "host/crc32.h"
#include "host/directories.h"
#include "host/file_kinds.h"
#include "host/files.h"
#include "host/names.h"
#include "qwk/index.h"
#include "qwk/work_names.h"

namespace {

constexpr const char* ZipLogName = work_names::ZipLog;
constexpr const char* ControlName = work_names::Control;
constexpr const char* MessagesName = work_names::Messages;
constexpr const char* MessagesNewName = work_names::MessagesNew;
constexpr const char* PersonalName = work_names::Personal;
constexpr const char* ZipListName = work_names::ZipList;
// ZIPLIST.NDX of every conference number there is, and then some.
constexpr std::size_t ZipListLimit = 1 << 20;

// The name, what it is.
constexpr const char* OddFile = "\r\n%s is %s, not a plain file: move it away - aborted\r\n";
// Then the system's reason.
constexpr const char* CannotList = "\r\nUnable to read the directory %s: %s - aborted\r\n";
constexpr const char* CannotSetAside = "\r\n%s cannot be kept under another name: %s - aborted\r\n";
constexpr const char* CannotReadBack = "\r\nUnable to read back the work file %s - aborted\r\n";
constexpr const char* ForeignListEntry = "\r\nZIPLIST.NDX names %.64s, which is no index file of this run - aborted\r\n";
constexpr const char* ListNotOurs = "\r\nZIPLIST.NDX is not the list of index files this run made - aborted\r\n";
constexpr const char* ListSetAside = "ZIPLIST.NDX is not the list of index files this run made; it is kept as %s\r\n";

// Any number from zero up counts as a conference; only a negative result means that the name has
// no conference index form.
bool isConferenceIndexName(std::string_view name) { return conferenceOfIndexFile(name) >= 0; }

bool isIndexFileName(std::string_view name) { return name == PersonalName || isConferenceIndexName(name); }

WorkFile made(std::string_view name) { return {std::string(name), false, 0, 0}; }

// Size and CRC-32 of the file as it is, read through a handle that takes
// no link; false when it cannot be read so.
bool measure(std::string_view name, std::int64_t& size, std::uint32_t& crc) {
  std::uint32_t sum = 0;
  std::int64_t total = 0;
  if (host::readOwnFile(name, [&](const char* bytes, std::size_t count) {
        sum = host::crc32Of(sum, bytes, count);
        total += static_cast<std::int64_t>(count);
        return true;
      }) != 0)
    return false;
  size = total;
  crc = sum;
  return true;
}

WorkFile record(std::string_view name) {
  WorkFile file = made(name);
  if (!measure(name, file.size, file.crc)) host::abortRun(CannotReadBack, file.name.c_str());
  file.recorded = true;
  return file;
}

// MESSAGES.DAT is recorded from what the pass summed as it wrote it, where
// the name still holds that file; read back otherwise.
WorkFile recordMessages() {
  WorkFile file = made(MessagesName);
  file.recorded = writtenMessageFile(MessagesName, file.size, file.crc);
  return file.recorded ? file : record(MessagesName);
}

// An index file is recorded from what the index writer summed as it wrote
// it, where the name still holds that file; read back otherwise.
WorkFile recordIndexFile(std::string_view name) {
  WorkFile file = made(name);
  // When the index writer has no sum for the name, this entry is dropped and record builds a fresh
  // one, so nothing half filled is returned.
  file.recorded = writtenIndexFile(name, file.size, file.crc);
  return file.recorded ? file : record(name);
}

// ZIPLIST.NDX as it is, read through a handle that takes no link; false
// when it cannot be read so, or is longer than any list a run makes.
bool readZipList(std::string& text) {
  return host::readOwnFile(ZipListName, [&text](const char* bytes, std::size_t count) {
           text.append(bytes, count);
           return text.size() < ZipListLimit;
         }) == 0;
}

// The list's lines, CR LF or LF ended.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// The list's record, of the text read.
WorkFile zipListRecord(const std::string& text) {
  WorkFile file = made(ZipListName);
  file.size = static_cast<std::int64_t>(text.size());
  file.crc = host::crc32Of(0, text.data(), text.size());
  file.recorded = true;
  return file;
}

}  // namespace

// The comparison is exact in case. removeWorkFiles relies on this test before it deletes a name
// that came from a journal.
bool isWorkFileName(std::string_view name) {
  for (const char* fixed : {ZipLogName, ControlName, MessagesName, MessagesNewName, PersonalName, ZipListName})
    if (name == fixed) return true;
  for (const SideFile& side : SideFiles)
    if (name == side.name || name == side.newName) return true;
  return isConferenceIndexName(name);
}

WorkFiles filesMadeBeforePass(bool ndxfiles, const SideFileSet& sideFiles) {
  WorkFiles files{made(ZipLogName), made(ControlName), made(MessagesName), made(MessagesNewName)};
  // Both forms are named, since a pass cut short may have left the extracted file, the rewritten
  // one, or both.
  forEachSideFile(sideFiles, [&files](const SideFile& side) {
    files.push_back(made(side.name));
    files.push_back(made(side.newName));
  });
  if (ndxfiles) {
    // The conference index files get no entries here. The unrecorded ZIPLIST.NDX entry is what
    // makes removeWorkFiles read the list and delete them.
    files.push_back(made(PersonalName));
    files.push_back(made(ZipListName));
  }
  return files;
}

WorkFiles recordWorkFiles(bool ndxfiles, const SideFileSet& sideFiles) {
  WorkFiles files{made(ZipLogName), recordMessages()};
  forEachSideFile(sideFiles, [&files](const SideFile& side) { files.push_back(record(side.name)); });
  if (!ndxfiles) return files;
  std::string list;
  if (!readZipList(list)) host::abortRun(CannotReadBack, ZipListName);
  std::unordered_set<std::string> seen;
  for (const std::string& name : linesOf(list)) {
    if (!isIndexFileName(name) || !seen.insert(name).second) host::abortRun(ForeignListEntry, name.c_str());
    files.push_back(recordIndexFile(name));
  }
  if (!seen.count(PersonalName)) files.push_back(recordIndexFile(PersonalName));
  files.push_back(zipListRecord(list));
  return files;
}

std::vector<std::string> mismatchedWorkFiles(const WorkFiles& files) {
  std::vector<std::string> mismatched;
  for (const WorkFile& file : files) {
    if (!file.recorded) continue;
    std::int64_t size = 0;
    std::uint32_t crc = 0;
    if (!measure(file.name, size, crc) || size != file.size || crc != file.crc) mismatched.push_back(file.name);
  }
  return mismatched;
}

bool holdsCopyOf(std::string_view name, std::uint64_t size, std::uint32_t crc) {
  host::FileStamp stamp = host::stampOf(name);
  std::int64_t measuredSize = 0;
  std::uint32_t measuredCrc = 0;
  return stamp.present && static_cast<std::uint64_t>(stamp.size) == size && measure(name, measuredSize, measuredCrc) &&
         static_cast<std::uint64_t>(measuredSize) == size && measuredCrc == crc;
}

// The pointer leads into the vector passed in, so it holds only while that vector lives and is not
// changed.
const WorkFile* findWorkFile(const WorkFiles& files, std::string_view name) {
  for (const WorkFile& file : files)
    if (file.name == name) return &file;
  return nullptr;
}

SideFileSet sideFilesAmong(const WorkFiles& files) {
  // Only the extracted name counts, recorded or not; an entry for the new form alone does not put
  // the side file in the set.
  return sideFilesWhere([&files](const SideFile& side) { return findWorkFile(files, side.name) != nullptr; });
}

void removeWorkFiles(const WorkFiles& files) {
  const WorkFile* list = findWorkFile(files, ZipListName);
  std::string text;
  if (list && !list->recorded && readZipList(text))
    for (const std::string& name : linesOf(text))
      if (isIndexFileName(name)) host::removeFile(name);
  for (const WorkFile& file : files)
    if (isWorkFileName(file.name)) host::removeFile(file.name);
}

namespace {

// True when ZIPLIST.NDX is the list recorded, naming only recorded index files.
bool isOurZipList(const WorkFiles& files) {
  const WorkFile* list = findWorkFile(files, ZipListName);
  std::string text;
  if (!list || !list->recorded || !readZipList(text)) return false;
  const WorkFile now = zipListRecord(text);
  if (now.size != list->size || now.crc != list->crc) return false;
  std::unordered_set<std::string_view> recorded;
  for (const WorkFile& file : files)
    if (file.recorded) recorded.insert(file.name);
  for (const std::string& name : linesOf(text))
    if (!recorded.count(name) || !isIndexFileName(name)) return false;
  return true;
}

// The list the index writer made: the recorded index files in their order,
// one a line as a DOS text file holds them.
std::string zipListOf(const WorkFiles& files) {
  std::string text;
  for (const WorkFile& file : files)
    if (file.recorded && isIndexFileName(file.name)) text += file.name + "\r\n";
  return text;
}

}  // namespace

void refuseOddFiles(const std::string& backupFile, const std::string& backupShown) {
  std::vector<host::DirectoryEntry> entries;
  if (host::listDirectory("", entries) != 0)
    host::abortRun(CannotList, host::absoluteDirectory("").c_str(), host::systemReason());
  for (const host::DirectoryEntry& entry : entries) {
    if (entry.kind == host::FileKind::Regular || entry.kind == host::FileKind::Missing) continue;
    const std::string name = host::upperAscii(entry.name);
    if (name == work_names::Journal || isWorkFileName(name))
      host::abortRun(OddFile, entry.name.c_str(), host::describeKind(entry.kind));
  }
  host::FileKind backup = host::kindOf(backupFile);
  if (backup != host::FileKind::Regular && backup != host::FileKind::Missing)
    host::abortRun(OddFile, backupShown.c_str(), host::describeKind(backup));
}

void setAsideFiles(const std::vector<SetAside>& files) {
  for (const SetAside& file : files) {
    if (host::kindOf(file.name) == host::FileKind::Missing) continue;
    std::string kept = host::setAsideFile(file.name);
    if (kept.empty()) host::abortRun(CannotSetAside, file.name.c_str(), host::systemReason());
    host::consolePrintf(file.line, file.name.c_str(), kept.c_str());
  }
}

void checkZipList(const WorkFiles& files) {
  if (isOurZipList(files)) return;
  // Another list in its place is kept, and the run's own written again
  // from its records; the run goes on only when that is the list recorded.
  if (host::kindOf(ZipListName) != host::FileKind::Missing) {
    std::string kept = host::setAsideFile(ZipListName);
    if (kept.empty()) host::abortRun("%s", ListNotOurs);
    host::consolePrintf(ListSetAside, kept.c_str());
  }
  if (host::writeFileInPlace(host::resolvePath(ZipListName), zipListOf(files)) != 0 || !isOurZipList(files))
    host::abortRun("%s", ListNotOurs);
}
