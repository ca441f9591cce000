// The packet a run works on: chosen, reported, inspected.
#include "run/packet.h"

#include <limits.h>

#include <cerrno>
#include <optional>
#include <string_view>

#include "config/runlog.h"
#include "host/console.h"
#include "host/files.h"
#include "host/names.h"
#include "run/journal.h"

namespace {

constexpr char NoFilesFound[] = "\r\nNo files found matching \"%s\" - aborted\r\n";
// Then the system's reason.
constexpr char CannotSearch[] = "\r\nUnable to read the directory of \"%s\": %s - aborted\r\n";
constexpr char PathTooLong[] = "\r\nPacket path too long - aborted\r\n";
constexpr char ProcessingPacket[] = "Processing packet:     %s\r\n";
constexpr char PacketLog[] =
    "**     Processing \"%s\"\n**     Packet created on %4.4d/%2.2d/%2.2d at %2.2d:%2.2d:%2.2d\n**\n";
constexpr char BackupExtension[] = "BAK";

// The longest path the packet may be shown by: up to the host's PATH_MAX.
constexpr std::size_t PacketPathLength = PATH_MAX - 1;

void checkFitsPacketPath(std::string_view text) {
  if (text.size() > PacketPathLength) host::abortRun("%s", PathTooLong);
}

bool isLater(const host::FoundFile& match, const host::FoundFile& candidate) {
  return match.date > candidate.date || (match.date == candidate.date && match.time > candidate.time);
}

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The directory part of the specification (both separators count, so a
// directory given with "/" is not lost) or its drive, then the found name,
// upper-cased.
std::string shownPath(std::string_view spec, const std::string& name) {
  std::size_t separator = spec.find_last_of("\\/");
  std::string path(separator == std::string_view::npos ? std::string_view{} : spec.substr(0, separator + 1));
  if (path.size() < 2 && spec.size() >= 2 && isAsciiLetter(spec[0]) && spec[1] == ':') path = spec.substr(0, 2);
  path += name;
  checkFitsPacketPath(path);
  return host::upperAscii(path);
}

[[noreturn]] void abortNoneFound(const std::vector<std::string>& specs) {
  std::string all;
  for (const std::string& spec : specs) {
    if (!all.empty()) all += ' ';
    all += spec;
  }
  host::abortRun(NoFilesFound, all.c_str());
}

// The backup's path as the console shows it: the packet's with everything
// after its last "." replaced by "BAK". A name without an extension (no
// ".", or the last one inside a directory name) gets ".BAK" appended.
std::string backupShownFor(std::string_view shown) {
  auto dot = shown.find_last_of('.');
  auto separator = shown.find_last_of("\\/");
  std::size_t keep = shown.size();
  if (dot != std::string_view::npos && dot > 0 && (separator == std::string_view::npos || dot > separator)) keep = dot;
  return std::string(shown.substr(0, keep)) + "." + BackupExtension;
}

// Where the backup goes: beside the packet's file as the directory holds
// it (beside the link, for a packet given as a link), under the name of
// the backup as shown.
std::string backupFileFor(const std::string& backupShown, std::string_view file) {
  std::size_t nameStart = backupShown.find_last_of("\\/");
  nameStart =
      nameStart == std::string::npos ? (backupShown.size() >= 2 && backupShown[1] == ':' ? 2 : 0) : nameStart + 1;
  return std::string(host::directoryOf(file)) + backupShown.substr(nameStart);
}

}  // namespace

Packet choosePacket(const std::vector<std::string>& specs) {
  for (const std::string& spec : specs) checkFitsPacketPath(spec);
  const std::string* chosenSpec = nullptr;
  std::optional<host::FoundFile> chosen;
  for (const std::string& spec : specs) {
    int error = 0;
    for (host::FoundFile& match : host::findFiles(spec, &error))
      if (!chosen || isLater(match, *chosen)) {
        chosenSpec = &spec;
        chosen = std::move(match);
      }
    // A directory that could not be read may hold a later packet.
    if (error != 0) {
      errno = error;
      host::abortRun(CannotSearch, spec.c_str(), host::systemReason());
    }
  }
  if (!chosen) abortNoneFound(specs);
  Packet packet;
  packet.shown = shownPath(*chosenSpec, chosen->name);
  packet.file = chosen->path;
  packet.date = chosen->date;
  packet.time = chosen->time;
  return packet;
}

void reportPacket(const Packet& packet) {
  host::consolePrintf(ProcessingPacket, packet.shown.c_str());
  logPrintf(PacketLog, packet.shown.c_str(), (packet.date >> 9) + 1980, (packet.date >> 5) & 0x0F, packet.date & 0x1F,
            packet.time >> 11, (packet.time >> 5) & 0x3F, (packet.time & 0x1F) * 2);
}

namespace {

void nameBackup(Packet& packet) {
  packet.backupShown = backupShownFor(packet.shown);
  packet.backupFile = backupFileFor(packet.backupShown, packet.file);
  packet.sideFiles = packet.facts.sideFiles;
}

}  // namespace

void inspectPacket(Packet& packet) {
  packet.location = packetLocation(packet.file);
  packet.identity = identifyPacket(packet.file, packet.facts);
  nameBackup(packet);
}

host::Hold inspectHeldPacket(Packet& packet) {
  host::Hold hold = host::holdFile(packet.file);
  if (hold == host::Hold::BeingWritten) return hold;
  const int error = errno;
  packet.location = packetLocation(packet.file);
  // A packet that cannot be opened is identified as absent, and the
  // extraction run reports it.
  packet.identity = hold == host::Hold::Failed ? identifyPacket(packet.file, packet.facts)
                                               : identifyHeldPacket(host::heldHandle(), packet.facts);
  nameBackup(packet);
  errno = error;
  return hold;
}
