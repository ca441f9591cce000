// The backup copy of the packet, made before the archiver changes it.
#include "run/backup.h"

#include <array>
#include <cstdint>
#include <string>

#include "host/console.h"
#include "host/files.h"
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

// An open handle, closed when it goes out of scope.
struct Handle {
  int value;
  explicit Handle(int handle) : value(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (value >= 0) host::closeHandle(value);
  }
};

// The copy buffer, given back when it goes out of scope.
struct CopyBuffer {
  void* block = host::requestParagraphs(CopyBufferParagraphs);
  CopyBuffer() = default;
  CopyBuffer(const CopyBuffer&) = delete;
  CopyBuffer& operator=(const CopyBuffer&) = delete;
  ~CopyBuffer() {
    if (block) host::releaseParagraphs(block);
  }
};

int copyData(int source, int destination, void* buffer) {
  for (;;) {
    if (host::CaughtSignal != 0) return CopyInterrupted;
    long count = host::readHandle(source, buffer, CopyBufferSize);
    if (count < 0) return CopyReadError;
    if (count == 0) return CopyComplete;
    if (host::writeHandle(destination, buffer, static_cast<unsigned long>(count)) != count) return CopyWriteError;
  }
}

}  // namespace

void reportCopyError(const char* text, int code) {
  if (code < 0 || code >= static_cast<int>(CopyResultTexts.size())) code = CopyComplete;
  host::errorPrintf("\r%s: %s\r\n", text, CopyResultTexts[static_cast<std::size_t>(code)]);
}

// The copy goes to a work file beside the destination, which takes the
// destination's place only once all of it is on disk: a copy that fails
// (a full disk, a kill, a power cut) leaves an earlier backup whole. The
// new name is synced with the journal's, before the strip run.
int copyPacketFile(const char* destination, const char* source) {
  Handle input(host::openForReading(source));
  if (input.value < 0) return CopySourceNotFound;
  unsigned attributes = 0;
  if (host::getAttributes(source, attributes) != 0) attributes = 0;
  // DOS cannot create over a read-only file; the rename would.
  if (host::isReadOnlyFile(destination)) return CopyCannotCreate;
  const std::string target = host::resolvePath(destination);
  std::string work;
  Handle output(host::createWorkFile(target, attributes, work));
  if (output.value < 0) return CopyCannotCreate;
  int result;
  {
    CopyBuffer buffer;
    result = buffer.block ? copyData(input.value, output.value, buffer.block) : CopyNoMemory;
  }
  if (result == CopyComplete) {
    std::uint16_t date = 0, time = 0;
    if (host::getHandleStamp(input.value, date, time) == 0) host::setHandleStamp(output.value, date, time);
    if (host::syncHandle(output.value) != 0) result = CopyWriteError;
  }
  if (host::closeHandle(output.value) != 0 && result == CopyComplete) result = CopyWriteError;
  output.value = -1;
  if (result == CopyComplete && host::installFile(work, target) != 0) result = CopyCannotCreate;
  if (result != CopyComplete) host::discardWorkFile(work);
  return result;
}

bool backupPacket(const Packet& packet) {
  // A packet this program has cleaned before is no longer the board's: the
  // backup beside it holds the board's packet and stays.
  if (host::fileExists(packet.backupFile) && packet.facts.cleaned) {
    host::consolePrintf(KeepBackupLine, packet.backupShown.c_str());
    return false;
  }
  host::consolePrintf(BackupLine, packet.backupShown.c_str());
  // Copying a .BAK packet onto itself would empty it before it is read.
  int result = host::equalIgnoringCase(packet.backupShown, packet.shown) ? CopyCannotCreate : CopyComplete;
  if (result == CopyComplete && host::sameFile(packet.backupFile, packet.file)) {
    host::errorPrintf("\r%s: %s\r\n", BackupFailedText, SameFileText);
    host::endProcess(1);
  }
  if (result == CopyComplete) result = copyPacketFile(packet.backupFile.c_str(), packet.file.c_str());
  if (result == CopyComplete) return true;
  if (result == CopyInterrupted) host::stopForSignal();
  reportCopyError(BackupFailedText, result);
  host::endProcess(1);
}
