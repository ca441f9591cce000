// What a name holds, and a directory's entries.
#include "host/file_kinds.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>

#include "host/files.h"

namespace host {
namespace {

// Sorts names into kinds by file type and reads a directory into names with their kinds. A kind
// comes either from mode bits, where whatever matches no test counts as a device, or from the type
// held in the directory entry, which saves a system call. listDirectory tries the entry first and
// looks at the file only when that gives no type. Neither way follows a symbolic link.
FileKind kindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::Regular;
  if (S_ISDIR(mode)) return FileKind::Directory;
  if (S_ISLNK(mode)) return FileKind::SymbolicLink;
  if (S_ISFIFO(mode)) return FileKind::Fifo;
  if (S_ISSOCK(mode)) return FileKind::Socket;
  return FileKind::Device;
}

// The kind a directory entry gives, where the file system gives one.
bool kindOfEntry(const dirent& entry, FileKind& kind) {
#if defined(DT_REG)
  switch (entry.d_type) {
    case DT_REG: kind = FileKind::Regular; return true;
    case DT_DIR: kind = FileKind::Directory; return true;
    case DT_LNK: kind = FileKind::SymbolicLink; return true;
    case DT_FIFO: kind = FileKind::Fifo; return true;
    case DT_SOCK: kind = FileKind::Socket; return true;
    case DT_CHR:
    case DT_BLK: kind = FileKind::Device; return true;
    // DT_UNKNOWN ends here: kind is left untouched and the caller must look at the file itself.
    default: return false;
  }
#else
  (void)entry;
  (void)kind;
  return false;
#endif
}

struct KindText {
  FileKind kind;
  const char* text;
};
// A kind without a row is described as "", so a new FileKind needs a row here and a larger count.
constexpr std::array<KindText, 7> KindTexts{{
    {FileKind::Missing, "nothing"},
    {FileKind::Regular, "a file"},
    {FileKind::Directory, "a directory"},
    {FileKind::SymbolicLink, "a symbolic link"},
    {FileKind::Fifo, "a FIFO"},
    {FileKind::Socket, "a socket"},
    {FileKind::Device, "a device"},
}};

}  // namespace

FileKind kindOf(std::string_view dosPath) {
  struct stat status;
  if (lstat(resolvePath(dosPath).c_str(), &status) != 0) return FileKind::Missing;
  return kindOfMode(status.st_mode);
}

const char* describeKind(FileKind kind) {
  for (const KindText& entry : KindTexts)
    if (entry.kind == kind) return entry.text;
  return "";
}

int listDirectory(const std::string& directory, std::vector<DirectoryEntry>& entries) {
  DIR* listing = opendir(directory.empty() ? "." : directory.c_str());
  if (!listing) return -1;
  // The handle belongs to listing: closedir closes it, so it must not be closed separately.
  const int handle = dirfd(listing);
  for (;;) {
    // readdir returns null both at the end and on failure; only errno tells them apart, and the
    // previous round's fstatat may have set it.
    errno = 0;
    dirent* entry = readdir(listing);
    if (!entry) break;
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Stays Missing if the entry has no type and fstatat fails, as when the file has just been
    // removed; the name is still listed.
    FileKind kind = FileKind::Missing;
    struct stat status;
    if (!kindOfEntry(*entry, kind) && fstatat(handle, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0)
      kind = kindOfMode(status.st_mode);
    // Appended to what the caller passed in; after a failed read the entries found so far remain.
    entries.push_back({std::string(name), kind});
  }
  // closedir may change errno, so the loop's result is saved first.
  int error = errno;
  closedir(listing);
  errno = error;
  return error == 0 ? 0 : -1;
}

}  // namespace host
