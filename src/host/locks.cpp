// Exclusive use of a directory: flock on the directory itself.
#include "host/locks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace host {
namespace {

struct HeldLock {
  dev_t device;
  ino_t inode;
};

// Kept open to the end of the process: closing one would drop its lock.
std::vector<HeldLock> Held;

}  // namespace

DirectoryLock lockDirectory(const std::string& directory) {
  int handle = open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (handle < 0) return errno == EACCES || errno == EPERM ? DirectoryLock::Held : DirectoryLock::Failed;
  // Without its device and inode a lock could not be told from one this
  // process holds already: such a directory counts as one that cannot be
  // locked.
  struct stat status {};
  if (fstat(handle, &status) != 0) {
    close(handle);
    return DirectoryLock::Held;
  }
  for (const HeldLock& held : Held)
    if (held.device == status.st_dev && held.inode == status.st_ino) {
      close(handle);
      return DirectoryLock::Held;
    }
  while (flock(handle, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    int error = errno;
    close(handle);
    return error == EWOULDBLOCK || error == EAGAIN ? DirectoryLock::InUse : DirectoryLock::Held;
  }
  Held.push_back({status.st_dev, status.st_ino});
  return DirectoryLock::Held;
}

bool directoryInUse(const std::string& directory) {
  int handle = open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (handle < 0) return false;
  int result;
  while ((result = flock(handle, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  bool inUse = result != 0 && (errno == EWOULDBLOCK || errno == EAGAIN);
  // Closing the only handle of this look drops the lock it took.
  close(handle);
  return inUse;
}

}  // namespace host
