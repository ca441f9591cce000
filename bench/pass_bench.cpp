// The message pass alone, the way a run does it, over the work files of an
// extracted packet in the current directory (messages.dat, control.dat and
// MSGSIEVE.CFG): configuration, run log, user name, index files, conference
// table, duplicate table, the two streams, the PacketHeaderBlock, the pass
// to its tail fill, and the closing of the streams and index files.
//
//   pass_bench
// Prints "pass SECONDS messages COUNT" on standard error (standard output
// is the console, which the spinner writes to).
#include <array>
#include <chrono>
#include <cstdio>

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
#include "qwk/control.h"
#include "qwk/index.h"
#include "qwk/message_layout.h"

namespace {

// As the run driver has them: fixed buffers of the size asked for.
std::array<char, MessageStreamBuffer> InputBuffer;
std::array<char, MessageStreamBuffer> OutputBuffer;

void openMessageStreams() {
  MessagesIn = host::openStream("messages.dat", "rb");
  if (!MessagesIn) host::abortRun("pass_bench: cannot open messages.dat\n");
  std::setvbuf(MessagesIn, InputBuffer.data(), _IOFBF, InputBuffer.size());
  checkMessageFileSize();
  MessagesOut = host::openStream("messages.new", "w+b");
  if (!MessagesOut) host::abortRun("pass_bench: cannot create messages.new\n");
  std::setvbuf(MessagesOut, OutputBuffer.data(), _IOFBF, OutputBuffer.size());
  host::anchorStream(MessagesOut);
}

void copyPacketHeaderBlock() {
  MessageHeader block;
  if (std::fread(block.data(), block.size(), 1, MessagesIn) != 1) host::abortRun("pass_bench: empty input\n");
  writeOut(block.data(), block.size());
}

}  // namespace

int main() {
  host::startUp();
  auto start = std::chrono::steady_clock::now();
  resetOptions();
  emptyHeaderSlots();
  resetMessagePass();
  HeaderMessageCount = 0;
  // Named as the program would be, so that MSGSIEVE.CFG is the file read.
  readConfiguration("msgsieve.exe");
  // The pass is measured with the run log on, appending, whatever the
  // configuration says.
  Options.Log = LogAppend;
  openRunLog();
  readUserName();
  if (Options.Ndxfiles) openIndexFiles();
  if (Options.All2Conf) readConferenceTable();
  writeLogSeparator();
  if (Options.Duplicates == DuplicatesKill) setUpDuplicateTable();
  openMessageStreams();
  copyPacketHeaderBlock();
  runMessagePass();
  releaseDuplicateTable();
  releaseConferenceTable();
  closeMessageStreams();
  if (Options.Ndxfiles) closeIndexFiles();
  writeLogEnd();
  closeRunLog();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  host::consoleFlush();
  std::fprintf(stderr, "pass %.6f messages %ld\n", seconds, static_cast<long>(MessageCount));
  return 0;
}
