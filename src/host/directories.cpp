// Directories as a whole.
#include "host/directories.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "host/files.h"

namespace host {
namespace {

std::string hostDirectory(const std::string& dosDirectory) {
  // An empty path means the current directory; stat would fail on an empty name.
  if (dosDirectory.empty()) return ".";
  return resolvePath(dosDirectory);
}

}  // namespace

// Returns 0 when files can be created there, else an errno value.
int directoryWritable(const std::string& dosDirectory) {
  const std::string directory = hostDirectory(dosDirectory);
  struct stat status;
  if (stat(directory.c_str(), &status) != 0) return errno;
  // A plain file with write and execute permission would pass the access check below.
  if (!S_ISDIR(status.st_mode)) return ENOTDIR;
  // The effective ids decide, as they do when a file is created.
  if (faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return errno;
  return 0;
}

bool freeSpace(const std::string& dosDirectory, std::uint64_t& device, std::uint64_t& bytes) {
  const std::string directory = hostDirectory(dosDirectory);
  struct stat status;
  struct statvfs space;
  // The outputs are set only when both calls succeed.
  if (stat(directory.c_str(), &status) != 0 || statvfs(directory.c_str(), &space) != 0) return false;
  device = static_cast<std::uint64_t>(status.st_dev);
  // f_bavail counts blocks open to unprivileged users, in units of f_frsize. Widening first keeps
  // 2,000,000 blocks of 4096 bytes from overflowing 32 bits.
  bytes = static_cast<std::uint64_t>(space.f_bavail) * static_cast<std::uint64_t>(space.f_frsize);
  return true;
}

std::string absoluteDirectory(const std::string& dosDirectory) {
  char resolved[PATH_MAX];
  // realpath fails for a directory that doesn't exist; the caller then gets its DOS path back
  // unchanged.
  if (realpath(hostDirectory(dosDirectory).c_str(), resolved)) return resolved;
  return dosDirectory;
}

}  // namespace host
