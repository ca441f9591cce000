// DOS file services: opening, creating, handles, deletion, rename, attributes.
#include "host/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {
namespace {

bool isReadOnly(const struct stat& status) { return (status.st_mode & S_IWUSR) == 0; }

bool writesTo(const char* mode) { return std::strpbrk(mode, "wa+") != nullptr; }

// DOS refuses to write to a read-only file even for the superuser; the host
// would let root through, so the bit is checked here.
bool refuseReadOnly(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0 || !isReadOnly(status)) return false;
  errno = EACCES;
  return true;
}

bool refuseDirectory(int handle) {
  struct stat status;
  if (fstat(handle, &status) != 0 || !S_ISDIR(status.st_mode)) return false;
  errno = EISDIR;
  return true;
}

#if !defined(__GLIBC__)
// The program's files are never meant for its children.
void keepFromChildren(int handle) { fcntl(handle, F_SETFD, fcntl(handle, F_GETFD) | FD_CLOEXEC); }
#endif

std::string baseName(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string_view lastComponent(std::string_view dosPath) {
  std::size_t separator = dosPath.find_last_of("/\\");
  if (separator != std::string_view::npos) return dosPath.substr(separator + 1);
  if (dosPath.size() >= 2 && dosPath[1] == ':') return dosPath.substr(2);
  return dosPath;
}

}  // namespace

FILE* openStream(std::string_view dosPath, const char* mode) {
  std::string path = resolvePath(dosPath);
  if (writesTo(mode) && refuseReadOnly(path)) return nullptr;
#if defined(__GLIBC__)
  // "e": opened close-on-exec at once, without two more system calls.
  std::string closeOnExec = std::string(mode) + "e";
  FILE* stream = std::fopen(path.c_str(), closeOnExec.c_str());
#else
  FILE* stream = std::fopen(path.c_str(), mode);
#endif
  if (!stream) return nullptr;
  // Opening a directory for writing fails by itself; for reading it would not.
  if (!writesTo(mode) && refuseDirectory(fileno(stream))) {
    int error = errno;
    std::fclose(stream);
    errno = error;
    return nullptr;
  }
#if !defined(__GLIBC__)
  keepFromChildren(fileno(stream));
#endif
  return stream;
}

int openForReading(std::string_view dosPath) {
  std::string path = resolvePath(dosPath);
  int handle = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (handle < 0) return -1;
  if (refuseDirectory(handle)) {
    int error = errno;
    close(handle);
    errno = error;
    return -1;
  }
  return handle;
}

int createFile(std::string_view dosPath, unsigned attributes) {
  std::string path = resolvePath(dosPath);
  if (refuseReadOnly(path)) return -1;
  bool readOnly = (attributes & AttrReadOnly) != 0;
  int handle = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, readOnly ? 0444 : 0666);
  if (handle < 0) return -1;
  // An existing file keeps its mode through O_CREAT; DOS gives it the new attribute.
  struct stat status;
  if (readOnly && fstat(handle, &status) == 0 && !isReadOnly(status))
    fchmod(handle, status.st_mode & 07555);
  return handle;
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
  std::string name = baseName(path);
  if (!name.empty() && name[0] == '.' && name != "." && name != "..") attributes |= AttrHidden;
  if (S_ISDIR(status.st_mode)) attributes |= AttrDirectory;
  if (S_ISREG(status.st_mode)) attributes |= AttrArchive;
  return 0;
}

void limitNewFilesTo(std::string_view dosPath) {
  struct stat status;
  if (stat(resolvePath(dosPath).c_str(), &status) != 0) return;
  mode_t closed = static_cast<mode_t>(~status.st_mode) & (S_IRWXG | S_IRWXO) & 0666;
  mode_t mask = umask(0);
  umask(mask | closed);
}

bool fileExists(std::string_view dosPath) {
  std::string path = resolvePath(dosPath);
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace host
