// The checks before the extraction of what the later steps need.
#include "run/preflight.h"

#include <cstdint>
#include <string>

#include "config/options.h"
#include "host/console.h"
#include "host/directories.h"
#include "host/files.h"
#include "host/names.h"
#include "run/backup.h"
#include "run/packet.h"
#include "run/resume.h"

namespace {

constexpr char PacketNotRegular[] = "\r\n%s is not a regular file - aborted\r\n";
constexpr char PacketReadOnly[] = "\r\n%s is read-only: it could not be repacked - aborted\r\n";
constexpr char BackupIsPacket[] = "\r\n%s cannot be backed up: its backup file %s is the packet itself - aborted\r\n";
constexpr char BackupReadOnly[] = "\r\nThe backup file %s is read-only: it could not be replaced - aborted\r\n";
constexpr char NoRoom[] =
    "\r\nNot enough free space in %s: the run needs %llu bytes, %llu are free - aborted\r\n";

// The steps still to come, as the driver will take them.
struct StepsLeft {
  bool extraction = false;  // the pass, from the packet or from its backup
  bool backup = false;      // the backup step, making the copy or keeping one
  bool copy = false;        // it makes the copy
  bool archiverRuns = false;
  const PacketIdentity* source = nullptr;  // what the extraction reads
};

StepsLeft stepsLeft(const Packet& packet, const ResumePlan& plan) {
  const bool resumed = plan.kind == ResumeKind::Continue;
  const Stage done = resumed ? plan.done : Stage::None;
  // The packet as the run goes on with it: cleaned from its backup when it
  // lacks its messages, which then needs no backup.
  const PacketIdentity& packetNow = resumed ? plan.journal.identity : packet.identity;
  StepsLeft steps;
  steps.extraction = !resumed;
  steps.source = plan.kind == ResumeKind::RestartFromBackup && plan.journal.backup ? &*plan.journal.backup
                                                                                 : &packet.identity;
  steps.backup = Options.Backup && done < Stage::BackedUp && packetNow.hasMessages;
  steps.copy = steps.backup && !keepsBackup(packet);
  steps.archiverRuns = done < Stage::Packed;
  return steps;
}

// pkzip replaces the packet with a new archive: it refuses a read-only one.
void checkPacketReplaceable(const Packet& packet) {
  unsigned attributes = 0;
  if (host::getAttributes(packet.file, attributes) != 0) return;
  if (!(attributes & host::AttrArchive)) host::abortRun(PacketNotRegular, packet.shown.c_str());
  if (attributes & host::AttrReadOnly) host::abortRun(PacketReadOnly, packet.shown.c_str());
}

void checkBackupName(const Packet& packet, bool copy) {
  if (host::equalIgnoringCase(packet.backupShown, packet.shown) || host::sameFile(packet.backupFile, packet.file))
    host::abortRun(BackupIsPacket, packet.shown.c_str(), packet.backupShown.c_str());
  if (copy && host::isReadOnlyFile(packet.backupFile)) host::abortRun(BackupReadOnly, packet.backupShown.c_str());
}

void checkRoomFor(const std::string& directory, std::uint64_t needed, std::uint64_t free) {
  if (needed <= free) return;
  const std::string named = host::absoluteDirectory(directory);
  host::abortRun(NoRoom, named.c_str(), static_cast<unsigned long long>(needed),
                 static_cast<unsigned long long>(free));
}

// The extracted MESSAGES.DAT goes into the working directory; the backup
// and pkzip's new archive, each about the packet's size, beside the packet.
void checkRoom(const Packet& packet, const PacketIdentity& source) {
  if (!source.readable || !source.hasMessages) return;
  const std::string packetDirectory(host::directoryOf(packet.file));
  std::uint64_t workDevice = 0, workFree = 0, packetDevice = 0, packetFree = 0;
  if (!host::freeSpace("", workDevice, workFree) || !host::freeSpace(packetDirectory, packetDevice, packetFree))
    return;
  const std::uint64_t messages = source.messagesSize;
  const std::uint64_t archive = source.file.size > 0 ? static_cast<std::uint64_t>(source.file.size) : 0;
  if (workDevice == packetDevice) {
    checkRoomFor("", messages + archive, workFree);
    return;
  }
  checkRoomFor("", messages, workFree);
  checkRoomFor(packetDirectory, archive, packetFree);
}

}  // namespace

void checkRunCanFinish(const Packet& packet, const ResumePlan& plan) {
  const StepsLeft steps = stepsLeft(packet, plan);
  if (steps.archiverRuns) checkPacketReplaceable(packet);
  if (steps.backup) checkBackupName(packet, steps.copy);
  if (steps.extraction) checkRoom(packet, *steps.source);
}
