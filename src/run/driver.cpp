// The run driver: every step of a run, once each, in a fixed order.
#include "run/driver.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "config/configuration.h"
#include "config/options.h"
#include "config/runlog.h"
#include "filter/duplicates.h"
#include "filter/header_strip.h"
#include "filter/message_pass.h"
#include "filter/output.h"
#include "host/console.h"
#include "host/files.h"
#include "host/stream.h"
#include "host/process.h"
#include "qwk/control.h"
#include "qwk/index.h"
#include "qwk/message_layout.h"
#include "run/archiver.h"
#include "run/backup.h"
#include "run/command_line.h"

std::array<char, PacketPathLength + 1> PacketPath;

namespace {

constexpr char Banner[] = "MSGSIEVE V1.10\r\n\n";
constexpr char DefaultSpec[] = "*.q*";
constexpr char NoFilesFound[] = "\r\nNo files found matching \"%s\" - aborted\r\n";
constexpr char PathTooLong[] = "\r\nPacket path too long - aborted\r\n";
constexpr char ProcessingPacket[] = "Processing packet:     %s\r\n";
constexpr char PacketLog[] =
    "**     Processing \"%s\"\n**     Packet created on %4.4d/%2.2d/%2.2d at %2.2d:%2.2d:%2.2d\n**\n";
constexpr char CannotOpenInput[] = "\r\nUnable to open MESSAGES.DAT - aborted\r\n";
constexpr char InputBufferFailed[] = "Setvbuf (input) failed.\n";
constexpr char CannotCreateOutput[] = "\r\nUnable to create new message file MESSAGES.NEW - aborted\r\n";
constexpr char OutputBufferFailed[] = "Setvbuf (output) failed.\n";
constexpr char ProcessingMessages[] = "Processing messages:   ";
constexpr char EmptyInput[] = "\r\nMESSAGES.DAT is empty - aborted\r\n";
constexpr char HeaderCount[] = "%u message(s) had internet headers\r\n";
constexpr char RenameFailed[] = "Rename failed";
constexpr char CleaningUp[] = "Cleaning up:           Deleting work files.\r\n";
constexpr char Done[] = "\r\nDone!\r\n";

// The stream buffers, fixed so that their size is the one asked for.
std::array<char, MessageStreamBuffer> InputBuffer;
std::array<char, MessageStreamBuffer> OutputBuffer;

struct ChosenPacket {
  std::string name;
  std::uint16_t date;
  std::uint16_t time;
};

void resetRun() {
  resetOptions();
  emptyHeaderSlots();
  resetMessagePass();
  HeaderMessageCount = 0;
}

// Ends the run unless text fits into PacketPath.
void checkFitsPacketPath(std::string_view text) {
  if (text.size() > PacketPathLength) host::abortRun("%s", PathTooLong);
}

// The newest match: a later one replaces the candidate only with a strictly
// later stamp, so of equal stamps the one reported first wins.
ChosenPacket choosePacket(const char* spec) {
  std::vector<host::FoundFile> found = host::findFiles(spec);
  if (found.empty()) host::abortRun(NoFilesFound, spec);
  const host::FoundFile* chosen = &found.front();
  for (const host::FoundFile& match : found)
    if (match.date > chosen->date || (match.date == chosen->date && match.time > chosen->time)) chosen = &match;
  return {chosen->name, chosen->date, chosen->time};
}

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The directory part of the specification (both separators count, so a
// directory given with "/" is not lost) or its drive, then the found name,
// upper-cased.
void composePacketPath(std::string_view spec, const std::string& name) {
  std::size_t separator = spec.find_last_of("\\/");
  std::string path(separator == std::string_view::npos ? std::string_view{} : spec.substr(0, separator + 1));
  if (path.size() < 2 && spec.size() >= 2 && isAsciiLetter(spec[0]) && spec[1] == ':') path = spec.substr(0, 2);
  path += name;
  checkFitsPacketPath(path);
  for (char& c : path)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  std::memcpy(PacketPath.data(), path.c_str(), path.size() + 1);
}

void reportPacket(const ChosenPacket& packet) {
  host::consolePrintf(ProcessingPacket, PacketPath.data());
  logPrintf(PacketLog, PacketPath.data(), (packet.date >> 9) + 1980, (packet.date >> 5) & 0x0F, packet.date & 0x1F,
            packet.time >> 11, (packet.time >> 5) & 0x3F, (packet.time & 0x1F) * 2);
}

void openMessageStreams() {
  MessagesIn = host::openStream("messages.dat", "rb");
  if (!MessagesIn) host::abortRun("%s", CannotOpenInput);
  if (std::setvbuf(MessagesIn, InputBuffer.data(), _IOFBF, InputBuffer.size()) != 0)
    host::abortRun("%s", InputBufferFailed);
  checkMessageFileSize();
  MessagesOut = host::openStream("messages.new", "w+b");
  if (!MessagesOut) host::abortRun("%s", CannotCreateOutput);
  if (std::setvbuf(MessagesOut, OutputBuffer.data(), _IOFBF, OutputBuffer.size()) != 0)
    host::abortRun("%s", OutputBufferFailed);
  host::anchorStream(MessagesOut);
}

void copyPacketHeaderBlock() {
  MessageHeader block;
  if (std::fread(block.data(), block.size(), 1, MessagesIn) != 1) host::abortRun("%s", EmptyInput);
  writeOut(block.data(), block.size());
}

// The message pass between its set-up and its release.
void passMessages() {
  if (Options.Duplicates == DuplicatesKill) setUpDuplicateTable();
  openMessageStreams();
  host::consoleWrite(ProcessingMessages);
  copyPacketHeaderBlock();
  runMessagePass();
  releaseDuplicateTable();
  releaseConferenceTable();
  host::consolePrintf(HeaderCount, static_cast<unsigned>(HeaderMessageCount));
  closeMessageStreams();
}

void replaceMessageFile() {
  host::removeFile("control.dat");
  host::removeFile("messages.dat");
  if (host::renameFile("messages.new", "messages.dat") != 0) {
    host::reportSystemError(RenameFailed);
    host::endProcess(1);
  }
}

}  // namespace

int runMsgsieve(int argc, char** argv) {
  if (int code = handleOptions(argc, argv); code >= 0) return code;
  host::consoleWrite(Banner);
  resetRun();
  readConfiguration(host::programPath(argv[0]).c_str());
  openRunLog();
  reportKeepList();

  const char* spec = argc > 1 ? argv[1] : DefaultSpec;
  checkFitsPacketPath(spec);
  std::memcpy(PacketPath.data(), spec, std::strlen(spec) + 1);
  ChosenPacket packet = choosePacket(spec);
  composePacketPath(spec, packet.name);
  reportPacket(packet);

  extractPacket(PacketPath.data());
  readUserName();
  if (Options.Ndxfiles) openIndexFiles();
  if (Options.All2Conf) readConferenceTable();
  writeLogSeparator();
  passMessages();
  replaceMessageFile();

  if (Options.Ndxfiles) closeIndexFiles();
  if (Options.Backup) backupPacket(PacketPath.data());
  stripPacket(PacketPath.data());
  packPacket(PacketPath.data());
  host::consoleWrite(CleaningUp);
  deleteWorkFiles();
  host::consoleWrite(Done);
  writeLogEnd();
  return 0;
}
