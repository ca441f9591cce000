// The backup copy of the packet, made before the archiver changes it.
#include "run/backup.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "host/console.h"
#include "host/files.h"
#include "host/held_file.h"
#include "host/memory.h"
#include "host/names.h"
#include "host/signals.h"
#include "run/packet.h"

namespace {

enum CopyResult : int {
  CopyComplete = 0,
  CopySourceNotFound = 1,
  CopyCannotCreate = 2,
  CopyNoMemory = 3,
  CopyWriteError = 4,
  CopyReadError = 5,
  CopyInterrupted = 6,  // a signal came: the run stops, the earlier backup whole
};

constexpr std::array<const char*, 6> CopyResultTexts{
    "Unknown Error",
    "Source file not found",
    "Unable to create destination file",
    "Insufficient memory",
    "I/O error on write.  Disk full?",
    "I/O error on input",
};

constexpr const char* BackupLine = "Making backup file:    %s\r\n";
constexpr const char* KeepBackupLine = "Keeping backup file:   %s (the packet was cleaned before)\r\n";
constexpr const char* BackupFailedText = "Backup failed";
constexpr const char* SameFileText = "the backup file is the packet itself";

constexpr std::size_t CopyBufferParagraphs = 2048;
constexpr unsigned long CopyBufferSize = CopyBufferParagraphs * host::ParagraphBytes;

int copyThroughBuffer(int source, int destination, void* buffer) {
  for (;;) {
    if (host::CaughtSignal != 0) return CopyInterrupted;
    long count = host::readHandle(source, buffer, CopyBufferSize);
    if (count < 0) return CopyReadError;
    if (count == 0) return CopyComplete;
    if (host::writeHandle(destination, buffer, static_cast<unsigned long>(count)) != count) return CopyWriteError;
  }
}

// A clone shares the packet's blocks (copy on write), where the file
// system offers one; else the kernel copies, in pieces so that a signal is
// seen; else the copy buffer. The source is read from its start, its
// handle's position left alone.
int copyData(int source, int destination, void* buffer) {
  if (host::cloneFile(source, destination) == 0) return CopyComplete;
  std::int64_t at = 0;
  for (bool first = true;; first = false) {
    if (host::CaughtSignal != 0) return CopyInterrupted;
    long count = host::copyRange(source, at, destination, CopyBufferSize * 32);
    if (count == 0) return CopyComplete;
    if (count > 0) {
      at += count;
      continue;
    }
    // Where the kernel cannot copy between these two files, the buffer does.
    if (first && host::copyRangeUnsupported(errno)) {
      if (lseek(source, 0, SEEK_SET) != 0) return CopyReadError;
      return copyThroughBuffer(source, destination, buffer);
    }
    return host::isWriteFailure(errno) ? CopyWriteError : CopyReadError;
  }
}

// One copy from its start to its end: what the calling thread prepares
// (names resolved, files opened, the buffer taken) and what the copy's
// own thread then does with the handles alone.
struct Copy {
  int input = -1;
  int output = -1;
  bool renameLater = false;  // the work file takes the backup's name in finishBackup
  std::string work;    // the work file, host path
  std::string target;  // the backup, host path
  void* buffer = nullptr;
  int result = CopyComplete;
};

// Opens and creates what the copy needs; the result is set when it
// cannot even begin. input is taken over.
void prepareCopy(Copy& copy, int input, const char* destination, const char* source) {
  copy.input = input;
  if (copy.input < 0) {
    copy.result = CopySourceNotFound;
    return;
  }
  unsigned attributes = 0;
  if (host::getAttributes(source, attributes) != 0) attributes = 0;
  // DOS cannot create over a read-only file; the rename would.
  if (host::isReadOnlyFile(destination)) {
    copy.result = CopyCannotCreate;
    return;
  }
  copy.target = host::resolvePath(destination);
  copy.output = host::createWorkFile(copy.target, attributes, copy.work);
  if (copy.output < 0) {
    copy.result = CopyCannotCreate;
    return;
  }
  copy.buffer = host::requestParagraphs(CopyBufferParagraphs);
  if (!copy.buffer) copy.result = CopyNoMemory;
}

// The copy, its stamp, its sync and (unless later) its name; everything
// given back, whatever the outcome.
void runCopy(Copy& copy) {
  if (copy.result == CopyComplete) copy.result = copyData(copy.input, copy.output, copy.buffer);
  if (copy.result == CopyComplete) {
    std::uint16_t date = 0, time = 0;
    if (host::getHandleStamp(copy.input, date, time) == 0) host::setHandleStamp(copy.output, date, time);
    // Rule 1 of the driver: the copy's data before it takes the backup's name.
    if (host::syncHandle(copy.output) != 0) copy.result = CopyWriteError;
  }
  if (copy.output >= 0 && host::closeHandle(copy.output) != 0 && copy.result == CopyComplete)
    copy.result = CopyWriteError;
  if (copy.result == CopyComplete && !copy.renameLater && rename(copy.work.c_str(), copy.target.c_str()) != 0)
    copy.result = CopyCannotCreate;
  if (copy.result != CopyComplete && !copy.work.empty()) unlink(copy.work.c_str());
  if (copy.input >= 0) host::closeHandle(copy.input);
  if (copy.buffer) host::releaseParagraphs(copy.buffer);
  copy.output = copy.input = -1;
  copy.buffer = nullptr;
}

// The backup under way on its thread, and what became of it.
struct Pending {
  Copy copy;
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
};

enum class Plan { None, Keep, Make, SameFile };
Plan BackupPlan = Plan::None;
// Never freed while the thread may run: a run that ends meanwhile ends it.
std::atomic<Pending*> Running = nullptr;

// A run that ends before its backup step leaves the backup there as it
// was: the copy made meanwhile goes (and, were it still being written,
// the process's end stops that).
void discardUnfinishedCopy() {
  if (Pending* pending = Running.load()) unlink(pending->copy.work.c_str());
}

}  // namespace

void reportCopyError(const char* text, int code) {
  if (code < 0 || code >= static_cast<int>(CopyResultTexts.size())) code = CopyComplete;
  host::errorPrintf("\r%s: %s\r\n", text, CopyResultTexts[static_cast<std::size_t>(code)]);
}

// The copy goes to a work file beside the destination, which takes the
// destination's place only once all of it is on disk: a copy that fails
// (a full disk, a kill, a power cut) leaves an earlier backup whole.
int copyPacketFile(const char* destination, const char* source) {
  Copy copy;
  prepareCopy(copy, host::openForReading(source), destination, source);
  runCopy(copy);
  return copy.result;
}

bool keepsBackup(const Packet& packet) { return packet.facts.cleaned && host::fileExists(packet.backupFile); }

void startBackup(const Packet& packet) {
  if (keepsBackup(packet)) {
    BackupPlan = Plan::Keep;
    return;
  }
  BackupPlan = Plan::Make;
  auto* pending = new Pending;
  Copy& copy = pending->copy;
  // Copying a .BAK packet onto itself would empty it before it is read.
  if (host::equalIgnoringCase(packet.backupShown, packet.shown)) {
    copy.result = CopyCannotCreate;
  } else if (host::sameFile(packet.backupFile, packet.file)) {
    BackupPlan = Plan::SameFile;
  } else {
    // The packet as the run holds it: the very file it identified. Its
    // data is synced here (rule 1 of the driver), its name is given in the
    // backup step and synced by the archiver run before it replaces the
    // packet (rule 2).
    const int held = host::heldHandle();
    prepareCopy(copy, held >= 0 ? host::duplicateHandle(held) : host::openForReading(packet.file),
                packet.backupFile.c_str(), packet.file.c_str());
    copy.renameLater = true;
  }
  static bool discarding = std::atexit(discardUnfinishedCopy) == 0;
  (void)discarding;
  Running = pending;
  if (BackupPlan == Plan::SameFile || copy.result != CopyComplete) {
    if (!copy.work.empty()) host::discardWorkFile(copy.work);
    if (copy.input >= 0) host::closeHandle(copy.input);
    if (copy.output >= 0) host::closeHandle(copy.output);
    if (copy.buffer) host::releaseParagraphs(copy.buffer);
    copy.work.clear();
    pending->done = true;
    return;
  }
  // The copy's thread takes no signal: each goes to the run's own thread,
  // which waits for its archivers by them (SIGCHLD) and notes the others.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  std::thread([pending] {
    runCopy(pending->copy);
    std::lock_guard<std::mutex> hold(pending->lock);
    pending->done = true;
    pending->finished.notify_one();
  }).detach();
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

bool finishBackup(const Packet& packet, const std::function<void()>& beforeNaming) {
  if (BackupPlan == Plan::None) startBackup(packet);
  // The plan is this backup's: the next one starts anew, however this ends.
  const Plan plan = std::exchange(BackupPlan, Plan::None);
  if (plan == Plan::Keep) {
    host::consolePrintf(KeepBackupLine, packet.backupShown.c_str());
    return false;
  }
  host::consolePrintf(BackupLine, packet.backupShown.c_str());
  Pending* pending = Running.load();
  int result;
  {
    std::unique_lock<std::mutex> hold(pending->lock);
    pending->finished.wait(hold, [pending] { return pending->done; });
    result = pending->copy.result;
  }
  if (result == CopyComplete) beforeNaming();
  if (result == CopyComplete && pending->copy.renameLater &&
      host::installFile(pending->copy.work, pending->copy.target) != 0) {
    result = CopyCannotCreate;
    host::discardWorkFile(pending->copy.work);
  }
  Running = nullptr;
  delete pending;
  if (plan == Plan::SameFile) {
    host::errorPrintf("\r%s: %s\r\n", BackupFailedText, SameFileText);
    host::endProcess(1);
  }
  if (result == CopyComplete) return true;
  if (result == CopyInterrupted) host::stopForSignal();
  reportCopyError(BackupFailedText, result);
  host::endProcess(1);
}
