// The frame of the message pass.
#include "filter/pass_frame.h"

#include "config/options.h"
#include "filter/duplicates.h"
#include "filter/message_pass.h"
#include "filter/message_places.h"
#include "filter/output.h"
#include "filter/pass_state.h"
#include "host/console.h"
#include "qwk/control.h"
#include "qwk/headers_facts.h"
#include "qwk/message_layout.h"

namespace {

constexpr char CannotOpenInput[] = "\r\nUnable to open MESSAGES.DAT - aborted\r\n";
constexpr char InputBufferFailed[] = "Setvbuf (input) failed.\n";
constexpr char CannotCreateOutput[] = "\r\nUnable to create new message file MESSAGES.NEW - aborted\r\n";
constexpr char OutputBufferFailed[] = "Setvbuf (output) failed.\n";
constexpr char ProcessingMessages[] = "Processing messages:   ";
constexpr char EmptyInput[] = "\r\nMESSAGES.DAT is empty - aborted\r\n";
constexpr char HeaderCount[] = "%u message(s) had internet headers\r\n";

void openMessageFiles(const PassFiles& files) {
  if (!passState.input.open(files.input, host::BufferedFile::Mode::Read)) host::abortRun("%s", CannotOpenInput);
  if (!passState.input.allocateBuffer()) host::abortRun("%s", InputBufferFailed);
  // Runs while only the input is open, so a run that ended here would not have touched
  // MESSAGES.NEW yet.
  checkMessageFileSize();
  if (!passState.output.open(files.output, host::BufferedFile::Mode::Create))
    host::abortRun("%s", CannotCreateOutput);
  if (!passState.output.allocateBuffer()) host::abortRun("%s", OutputBufferFailed);
  // Taken from the open handle, not from the name, so that writtenMessageFile can still recognise
  // the file after it has been renamed.
  host::identifyHandle(passState.output.handle(), passState.outputIdentity);
}

void copyPacketHeaderBlock() {
  MessageHeader block;
  // A file too short for one whole block counts as empty too.
  if (passState.input.read(block.data(), block.size()) != block.size()) host::abortRun("%s", EmptyInput);
  writeOut(block.data(), block.size());
  // This block is never rewritten, so it is summed at once; a message enters the sum only when it
  // is kept.
  keepOutput(block.data(), block.size());
}

// The last buffer reaches the disk only here; a full disk must not pass
// for a complete MESSAGES.NEW.
void closeMessageFiles() {
  // The input was only read, so its result does not matter.
  passState.input.close();
  if (!passState.output.close()) abortWriteFailed();
}

}  // namespace

bool writtenMessageFile(std::string_view name, std::int64_t& size, std::uint32_t& crc) {
  const OutputSum& kept = passState.kept;
  // Inode 0 means that no identity was taken since the last reset. On false, size and crc stay as
  // the caller left them.
  if (passState.outputIdentity.inode == 0 || !host::isFileAsMade(name, passState.outputIdentity, kept.size))
    return false;
  size = kept.size;
  crc = kept.crc;
  return true;
}

void passMessages(const PassFiles& files) {
  // Must come first: the reset stops place recording, closes HEADERS.DAT and releases the
  // duplicate table, and so would undo the three steps below.
  resetPassState();
  if (files.recordPlaces) startRecordingPlaces();
  if (files.headers) openHeadersFacts(passState.headers, files.headers);
  if (Options.Duplicates == DuplicatesKill) setUpDuplicateTable();
  openMessageFiles(files);
  host::consoleWrite(ProcessingMessages);
  copyPacketHeaderBlock();
  runMessagePass();
  finishRecordingPlaces();
  releaseDuplicateTable();
  releaseConferenceTable();
  closeHeadersFacts(passState.headers);
  // Printed before the output is closed, so an error in the last write appears after this count.
  host::consolePrintf(HeaderCount, static_cast<unsigned>(passState.headerMessageCount));
  closeMessageFiles();
}
