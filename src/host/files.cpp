// DOS file services: opening, creating, handles, deletion, rename, attributes.
#include "host/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#if defined(__linux__)
#include <linux/fs.h>
#endif
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "host/names.h"

namespace host {
namespace {

bool isReadOnly(const struct stat& status) { return (status.st_mode & S_IWUSR) == 0; }

bool writesTo(const char* mode) { return std::strpbrk(mode, "wa+") != nullptr; }

// A name without a directory, or under "./" alone: a file of the working
// directory, where the run's own files lie.
bool inWorkingDirectory(const std::string& path) {
  std::string_view name = path;
  if (name.substr(0, 2) == "./") name.remove_prefix(2);
  return name.find('/') == std::string_view::npos;
}

// DOS refuses to write to a read-only file even for the superuser; the host
// would let root through, so the bit is checked here. In the working
// directory a link is not looked through: it is replaced, not written to.
bool refuseReadOnly(const std::string& path) {
  struct stat status;
  int found = inWorkingDirectory(path) ? lstat(path.c_str(), &status) : stat(path.c_str(), &status);
  if (found != 0 || S_ISLNK(status.st_mode) || !isReadOnly(status)) return false;
  errno = EACCES;
  return true;
}

int openRetrying(const std::string& path, int flags, mode_t mode) {
  int handle;
  do handle = open(path.c_str(), flags, mode);
  while (handle < 0 && errno == EINTR);
  return handle;
}

// A regular file that no other name reaches.
bool isSingleFile(const struct stat& status) { return S_ISREG(status.st_mode) && status.st_nlink == 1; }

// A name the program could not make a file under: whatever it held is gone
// for the resolver too. -1, errno as it was.
int notMade(const std::string& path) {
  int error = errno;
  noteRemoved(path);
  errno = error;
  return -1;
}

// Opens the file for writing, creating it with the mode (less the umask).
// In the working directory nothing is written through a link, and a file
// made there is made anew: whatever the name holds (a file, a symbolic
// link, a second name of another file) is removed and the file created
// with O_EXCL and O_NOFOLLOW, so that a name that reappears in between is
// an error (EEXIST), not a file to write into. An append keeps a regular
// file of one name and is checked after the open (fstat): a link put at
// the name between the look and the open is never written to (EMLINK).
// A read-only file is refused (EACCES), as refuseReadOnly says, from the
// same look.
int openForWriting(const std::string& path, int flags, mode_t mode) {
  flags |= O_CREAT | O_CLOEXEC;
  if (!inWorkingDirectory(path)) return refuseReadOnly(path) ? -1 : openRetrying(path, flags, mode);
  const bool append = (flags & O_APPEND) != 0;
  if (!append) {
    // Most names are new: made at once, and looked at only when taken.
    int handle = openRetrying(path, (flags & ~O_TRUNC) | O_EXCL | O_NOFOLLOW, mode);
    if (handle >= 0) return handle;
    if (errno != EEXIST) return notMade(path);
  }
  struct stat status;
  if (lstat(path.c_str(), &status) == 0) {
    if (!S_ISLNK(status.st_mode) && isReadOnly(status)) {
      errno = EACCES;
      return -1;
    }
    if (S_ISDIR(status.st_mode)) {
      errno = EISDIR;
      return -1;
    }
    if ((!append || !isSingleFile(status)) && unlink(path.c_str()) != 0) return -1;
  }
  flags |= O_NOFOLLOW;
  if (!append) flags = (flags & ~O_TRUNC) | O_EXCL;
  int handle = openRetrying(path, flags, mode);
  if (handle < 0) return notMade(path);
  if (!append) return handle;
  if (fstat(handle, &status) != 0 || !isSingleFile(status)) {
    close(handle);
    errno = EMLINK;
    return -1;
  }
  return handle;
}

// The open flags of a C mode that writes ("w", "a", with or without "+").
int writeFlags(const char* mode) {
  bool update = std::strchr(mode, '+') != nullptr;
  int flags = update ? O_RDWR : O_WRONLY;
  return flags | (mode[0] == 'a' ? O_APPEND : O_TRUNC);
}

bool refuseDirectory(int handle) {
  struct stat status;
  if (fstat(handle, &status) != 0 || !S_ISDIR(status.st_mode)) return false;
  errno = EISDIR;
  return true;
}

// Opens a file to read it. In the working directory, where the run's own
// files lie, the open never waits (openRegularFile). Elsewhere (a
// configuration file given as a pipe) it is as the system makes it, a
// directory refused.
int openToRead(const std::string& path) {
  if (inWorkingDirectory(path)) return openRegularFile(path);
  int handle = openRetrying(path, O_RDONLY | O_CLOEXEC, 0);
  if (handle >= 0 && refuseDirectory(handle)) {
    int error = errno;
    close(handle);
    errno = error;
    return -1;
  }
  return handle;
}

#if !defined(__GLIBC__)
// The program's files are never meant for its children.
void keepFromChildren(int handle) { fcntl(handle, F_SETFD, fcntl(handle, F_GETFD) | FD_CLOEXEC); }
#endif

std::string_view lastComponent(std::string_view dosPath) {
  std::size_t separator = dosPath.find_last_of("/\\");
  if (separator != std::string_view::npos) return dosPath.substr(separator + 1);
  if (dosPath.size() >= 2 && dosPath[1] == ':') return dosPath.substr(2);
  return dosPath;
}

}  // namespace

FILE* openStream(std::string_view dosPath, const char* mode) {
  std::string path = resolvePath(dosPath);
  if (mode[0] == 'w' || mode[0] == 'a') {
    int handle = openForWriting(path, writeFlags(mode), 0666);
    if (handle < 0) return nullptr;
    FILE* stream = fdopen(handle, mode);
    if (!stream) {
      int error = errno;
      close(handle);
      errno = error;
    }
    return stream;
  }
  if (writesTo(mode)) {
    if (refuseReadOnly(path)) return nullptr;
#if defined(__GLIBC__)
    // "e": opened close-on-exec at once, without two more system calls.
    std::string closeOnExec = std::string(mode) + "e";
    FILE* stream = std::fopen(path.c_str(), closeOnExec.c_str());
#else
    FILE* stream = std::fopen(path.c_str(), mode);
    if (stream) keepFromChildren(fileno(stream));
#endif
    return stream;
  }
  int handle = openToRead(path);
  if (handle < 0) return nullptr;
  FILE* stream = fdopen(handle, mode);
  if (!stream) {
    int error = errno;
    close(handle);
    errno = error;
  }
  return stream;
}

int openForReading(std::string_view dosPath) { return openToRead(resolvePath(dosPath)); }

int openRegularFile(const std::string& hostPath) {
  // A FIFO planted at the name would otherwise hold the program for good.
  int handle = openRetrying(hostPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
  if (handle < 0) return -1;
  struct stat status {};
  int error = 0;
  if (fstat(handle, &status) != 0)
    error = errno;
  else if (!S_ISREG(status.st_mode))
    error = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
  else if (fcntl(handle, F_SETFL, fcntl(handle, F_GETFL) & ~O_NONBLOCK) != 0)
    error = errno;
  if (error == 0) return handle;
  close(handle);
  errno = error;
  return -1;
}

int openOwnFile(std::string_view dosPath) {
  std::string path = resolvePath(dosPath);
  // Never waits: a FIFO at the name is refused like any other non-file.
  int handle = openRetrying(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (handle < 0) return -1;
  struct stat status {};
  if (fstat(handle, &status) != 0 || !isSingleFile(status)) {
    close(handle);
    errno = S_ISDIR(status.st_mode) ? EISDIR : EMLINK;
    return -1;
  }
  return handle;
}

int createFile(std::string_view dosPath, unsigned attributes) {
  std::string path = resolvePath(dosPath);
  bool readOnly = (attributes & AttrReadOnly) != 0;
  int handle = openForWriting(path, O_TRUNC | O_WRONLY, readOnly ? 0444 : 0666);
  if (handle < 0) return -1;
  // An existing file keeps its mode through O_CREAT; DOS gives it the new attribute.
  struct stat status;
  if (readOnly && fstat(handle, &status) == 0 && !isReadOnly(status))
    fchmod(handle, status.st_mode & 07555);
  return handle;
}

int createForUpdate(std::string_view dosPath) {
  std::string path = resolvePath(dosPath);
  return openForWriting(path, O_RDWR | O_TRUNC, 0666);
}

int identifyHandle(int handle, FileIdentity& identity) {
  struct stat status;
  if (fstat(handle, &status) != 0) return -1;
  identity = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
  return 0;
}

namespace {

// The very file the program made: a regular file of one name, of that identity.
bool isFileMade(const struct stat& status, const FileIdentity& made) {
  return isSingleFile(status) && static_cast<std::uint64_t>(status.st_dev) == made.device &&
         static_cast<std::uint64_t>(status.st_ino) == made.inode;
}

}  // namespace

bool isFileAsMade(std::string_view dosPath, const FileIdentity& made, std::int64_t size) {
  struct stat status;
  return lstat(resolvePath(dosPath).c_str(), &status) == 0 && isFileMade(status, made) &&
         static_cast<std::int64_t>(status.st_size) == size;
}

int reopenForAppending(std::string_view dosPath, const FileIdentity& made) {
  int handle = openRetrying(resolvePath(dosPath), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0);
  if (handle < 0) return -1;
  // One fstat answers all: the open itself let root through a read-only file.
  struct stat status;
  int error = 0;
  if (fstat(handle, &status) != 0)
    error = errno;
  else if (!isFileMade(status, made))
    error = ESTALE;
  else if (isReadOnly(status))
    error = EACCES;
  if (error == 0) return handle;
  close(handle);
  errno = error;
  return -1;
}

long readHandle(int handle, void* buffer, unsigned long count) {
  auto* bytes = static_cast<char*>(buffer);
  unsigned long done = 0;
  while (done < count) {
    ssize_t got = read(handle, bytes + done, count - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return done > 0 ? static_cast<long>(done) : -1;
    if (got == 0) break;
    done += static_cast<unsigned long>(got);
  }
  return static_cast<long>(done);
}

long writeHandle(int handle, const void* buffer, unsigned long count) {
  const auto* bytes = static_cast<const char*>(buffer);
  unsigned long done = 0;
  while (done < count) {
    ssize_t put = write(handle, bytes + done, count - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return done > 0 ? static_cast<long>(done) : -1;
    if (put == 0) break;
    done += static_cast<unsigned long>(put);
  }
  return static_cast<long>(done);
}

int closeHandle(int handle) { return close(handle); }

int duplicateHandle(int handle) { return fcntl(handle, F_DUPFD_CLOEXEC, 0); }

int duplicateHandleOnto(int handle, int target) {
  while (dup2(handle, target) < 0) {
    if (errno != EINTR) return -1;
  }
  return 0;
}

int removeFile(std::string_view dosPath) {
  std::string path = resolvePath(dosPath);
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return -1;
  if (S_ISDIR(status.st_mode) || (S_ISREG(status.st_mode) && isReadOnly(status))) {
    errno = EACCES;
    return -1;
  }
  if (unlink(path.c_str()) != 0) return -1;
  noteRemoved(path);
  return 0;
}

int renameFile(std::string_view from, std::string_view to) {
  std::string source = resolvePath(from);
  std::string target = resolvePath(to);
  struct stat status;
  if (lstat(source.c_str(), &status) != 0) return -1;
  if (target != source && lstat(target.c_str(), &status) == 0) {
    errno = EEXIST;
    return -1;
  }
  if (target == source) {
    // Only the case of the name changes: rename to the name as written.
    std::size_t slash = target.find_last_of('/');
    target = target.substr(0, slash == std::string::npos ? 0 : slash + 1) + std::string(lastComponent(to));
  }
  if (rename(source.c_str(), target.c_str()) != 0) return -1;
  noteRemoved(source);
  noteCreated(target);
  return 0;
}

int getAttributes(std::string_view dosPath, unsigned& attributes) {
  std::string path = resolvePath(dosPath);
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return -1;
  attributes = 0;
  if (isReadOnly(status)) attributes |= AttrReadOnly;
  std::string_view name = std::string_view(path).substr(directoryOf(path).size());
  if (!name.empty() && name[0] == '.' && name != "." && name != "..") attributes |= AttrHidden;
  if (S_ISDIR(status.st_mode)) attributes |= AttrDirectory;
  if (S_ISREG(status.st_mode)) attributes |= AttrArchive;
  return 0;
}

int createNumberedFile(const std::string& stem, int access, unsigned mode, std::string& name) {
  // A name is tried again after a link there went, a few times at most.
  for (int number = 0, retries = 0; number < 1000; ++number) {
    name = stem + std::to_string(number) + std::string(WorkFileEnd);
    int handle = open(name.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | access | O_CLOEXEC, static_cast<mode_t>(mode));
    if (handle >= 0) return handle;
    if (errno != EEXIST) break;
    // No work file is ever a link: one planted at the name goes (the file
    // it names stays as it is).
    struct stat status;
    if (lstat(name.c_str(), &status) == 0 && S_ISLNK(status.st_mode) && unlink(name.c_str()) == 0 && ++retries <= 8)
      --number;
  }
  name.clear();
  return -1;
}

int createWorkFile(const std::string& target, unsigned attributes, std::string& work) {
  return createNumberedFile(workFileStem(target, ProgramWorkMark), O_WRONLY, (attributes & AttrReadOnly) ? 0444 : 0666,
                            work);
}

int createScratchFile() {
#if defined(O_TMPFILE)
  int nameless = open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (nameless >= 0) return nameless;
#endif
  std::string name;
  int handle = createNumberedFile(workFileStem("scratch", ProgramWorkMark), O_RDWR, 0600, name);
  if (handle >= 0) unlink(name.c_str());
  return handle;
}

std::string setAsideFile(std::string_view dosPath) {
  const std::string stem(dosPath.substr(0, dosPath.size() >= 2 ? dosPath.size() - 2 : 0));
  for (int number = 1; number <= 99; ++number) {
    std::string name = stem + (number < 10 ? "0" : "") + std::to_string(number);
    // A name taken already is refused (EEXIST): the next one is tried.
    if (renameFile(dosPath, name) == 0) return name;
    if (errno != EEXIST) return {};
  }
  errno = EEXIST;
  return {};
}

int writeFileInPlace(const std::string& target, std::string_view bytes) {
  std::string work;
  int handle = createWorkFile(target, 0, work);
  bool written = handle >= 0 && writeHandle(handle, bytes.data(), bytes.size()) == static_cast<long>(bytes.size());
  if (handle >= 0) written = closeHandle(handle) == 0 && written;
  if (written && installFile(work, target) == 0) return 0;
  int error = errno;
  discardWorkFile(work);
  errno = error;
  return -1;
}

void discardWorkFile(const std::string& work) {
  if (!work.empty()) unlink(work.c_str());
}

bool isReadOnlyFile(std::string_view dosPath) {
  struct stat status;
  return lstat(resolvePath(dosPath).c_str(), &status) == 0 && S_ISREG(status.st_mode) && isReadOnly(status);
}

int syncHandle(int handle) {
  while (fsync(handle) != 0) {
    if (errno != EINTR) return -1;
  }
  return 0;
}

int syncDirectory(const std::string& directory) {
  // A directory that cannot be opened (no read permission) cannot be
  // synced either; its renames reach the disk as the system writes them.
  int handle = open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (handle < 0) return 0;
  int result = syncHandle(handle);
  int error = errno;
  close(handle);
  if (result != 0 && error == EINVAL) return 0;  // the file system syncs no directories
  errno = error;
  return result;
}

int syncWorkingFiles(const std::vector<std::string>& names) {
#if defined(__linux__)
  // One call for all of them: on a slow card a sync costs as much as the
  // cleaning, and a run may have made thousands of index files.
  (void)names;
  int directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return -1;
  int result = syncfs(directory);
  close(directory);
  return result;
#else
  for (const std::string& name : names) {
    int handle = openOwnFile(name);
    if (handle < 0) return -1;
    int result = syncHandle(handle);
    close(handle);
    if (result != 0) return -1;
  }
  return syncDirectory("");
#endif
}

int installFile(const std::string& work, const std::string& target) { return rename(work.c_str(), target.c_str()); }

int replaceFile(const std::string& work, const std::string& target) {
  if (installFile(work, target) != 0) return -1;
  return syncDirectory(std::string(directoryOf(target)));
}

void removeWorkLitter(const std::string& directory) {
  std::string prefix = directory.empty() ? std::string() : directory;
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  DIR* listing = opendir(prefix.empty() ? "." : prefix.c_str());
  if (!listing) return;
  std::vector<std::string> litter;
  while (dirent* entry = readdir(listing)) {
    if (isWorkLitter(entry->d_name)) litter.emplace_back(entry->d_name);
  }
  closedir(listing);
  for (const std::string& name : litter) {
    struct stat status;
    std::string path = prefix + name;
    // A link planted at such a name goes too; the file it names stays.
    if (lstat(path.c_str(), &status) == 0 && (S_ISREG(status.st_mode) || S_ISLNK(status.st_mode)))
      unlink(path.c_str());
  }
}

int cloneFile(int source, int destination) {
#if defined(FICLONE)
  return ioctl(destination, FICLONE, source);
#else
  (void)source;
  (void)destination;
  errno = EOPNOTSUPP;
  return -1;
#endif
}

long copyRange(int source, std::int64_t offset, int destination, std::size_t count) {
#if defined(__linux__)
  off_t from = static_cast<off_t>(offset);
  for (;;) {
    ssize_t copied = copy_file_range(source, &from, destination, nullptr, count, 0);
    if (copied < 0 && errno == EINTR) continue;
    return static_cast<long>(copied);
  }
#else
  (void)source;
  (void)offset;
  (void)destination;
  (void)count;
  errno = ENOSYS;
  return -1;
#endif
}

bool copyRangeUnsupported(int error) {
  return error == EINVAL || error == ENOSYS || error == EXDEV || error == EOPNOTSUPP || error == ENOTSUP ||
         error == EBADF || error == EPERM;
}

bool isWriteFailure(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

int exchangeFiles(const std::string& a, const std::string& b) {
#if defined(RENAME_EXCHANGE)
  return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
#elif defined(__APPLE__)
  return renamex_np(a.c_str(), b.c_str(), RENAME_SWAP);
#else
  (void)a;
  (void)b;
  errno = ENOSYS;
  return -1;
#endif
}

int readOwnFile(std::string_view dosPath, const std::function<bool(const char* bytes, std::size_t count)>& take) {
  int handle = openOwnFile(dosPath);
  if (handle < 0) return -1;
  static thread_local std::vector<char> piece(64 * 1024);
  long count;
  while ((count = readHandle(handle, piece.data(), piece.size())) > 0)
    if (!take(piece.data(), static_cast<std::size_t>(count))) break;
  int error = errno;
  closeHandle(handle);
  errno = error;
  return count < 0 ? -1 : 0;
}

bool sameFile(std::string_view dosPathA, std::string_view dosPathB) {
  struct stat a, b;
  return stat(resolvePath(dosPathA).c_str(), &a) == 0 && stat(resolvePath(dosPathB).c_str(), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void limitNewFilesTo(std::string_view dosPath) {
  struct stat status;
  if (stat(resolvePath(dosPath).c_str(), &status) != 0) return;
  mode_t closed = static_cast<mode_t>(~status.st_mode) & (S_IRWXG | S_IRWXO) & 0666;
  mode_t mask = umask(0);
  umask(mask | closed);
}

long long handleFileSize(int handle) {
  struct stat status;
  if (fstat(handle, &status) != 0) return -1;
  return static_cast<long long>(status.st_size);
}

std::string readFileTail(std::string_view dosPath, long long from, std::size_t most) {
  int handle = openForReading(dosPath);
  if (handle < 0) return {};
  long long size = handleFileSize(handle);
  std::string text;
  if (size > from) {
    long long start = std::max(from, size - static_cast<long long>(most));
    text.resize(static_cast<std::size_t>(size - start));
    ssize_t got = pread(handle, text.data(), text.size(), static_cast<off_t>(start));
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  }
  close(handle);
  return text;
}

bool fileExists(std::string_view dosPath) {
  std::string path = resolvePath(dosPath);
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace host
