// The file the program works on, held open with a read lease.
#include "host/held_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <csignal>
#include <string>

#include "host/files.h"

namespace host {
namespace {

volatile std::sig_atomic_t HeldHandle = -1;
// How long a file found open for writing is waited for: 20 times 50 ms.
constexpr int LeaseTries = 20;
constexpr long LeasePauseNanoseconds = 50'000'000;
volatile std::sig_atomic_t Disturbed = 0;
bool Leased = false;

#if defined(F_SETLEASE)
// A writer opens the file: it is let go of at once, the writer goes on,
// and the note stops the program before it replaces the file.
extern "C" void noteLeaseBroken(int) {
  int saved = errno;
  if (HeldHandle >= 0) fcntl(HeldHandle, F_SETLEASE, F_UNLCK);
  Disturbed = 1;
  errno = saved;
}

bool catchLeaseBreaks() {
  static bool caught = false;
  if (caught) return true;
  struct sigaction action {};
  action.sa_handler = noteLeaseBroken;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  caught = sigaction(SIGIO, &action, nullptr) == 0;
  return caught;
}
#endif

}  // namespace

Hold holdFile(std::string_view dosPath) { return holdHostFile(resolvePath(dosPath)); }

Hold holdHostFile(const std::string& hostPath) {
  releaseHeldFile();
  // Never waits on a FIFO put at the name: only a regular file is held.
  int handle = openRegularFile(hostPath);
  if (handle < 0) return Hold::Failed;
  Disturbed = 0;
  HeldHandle = handle;
#if defined(F_SETLEASE)
  // A writer's handle may be open for an instant only: a child that a
  // threaded program forks holds a copy of its handles until it starts
  // its program. A download keeps the file open far longer than the second
  // this waits.
  for (int tries = 0; catchLeaseBreaks(); ++tries) {
    if (fcntl(handle, F_SETLEASE, F_RDLCK) == 0) {
      Leased = true;
      return Hold::Leased;
    }
    if (errno != EAGAIN) break;
    if (tries == LeaseTries - 1) {
      releaseHeldFile();
      errno = EAGAIN;
      return Hold::BeingWritten;
    }
    struct timespec pause {0, LeasePauseNanoseconds};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
  }
#endif
  return Hold::Unleased;
}

int heldHandle() { return HeldHandle; }

bool heldFileLeased() { return Leased && !Disturbed && HeldHandle >= 0 && handleLeased(HeldHandle); }

bool heldFileDisturbed() { return Disturbed != 0; }

void shareHeldFile(bool shared) {
  int handle = HeldHandle;
  if (handle < 0) return;
  int flags = fcntl(handle, F_GETFD);
  if (flags >= 0) fcntl(handle, F_SETFD, shared ? flags & ~FD_CLOEXEC : flags | FD_CLOEXEC);
}

void releaseHeldFile() {
  int handle = HeldHandle;
  if (handle < 0) return;
  HeldHandle = -1;
#if defined(F_SETLEASE)
  if (Leased) fcntl(handle, F_SETLEASE, F_UNLCK);
#endif
  Leased = false;
  close(handle);
}

bool handleLeased(int handle) {
#if defined(F_GETLEASE)
  return fcntl(handle, F_GETLEASE) == F_RDLCK;
#else
  (void)handle;
  return false;
#endif
}

}  // namespace host
