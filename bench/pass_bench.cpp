// The message pass alone, the way a run does it, over the work files of an
// extracted packet in the current directory (messages.dat, control.dat and
// MSGSIEVE.CFG): configuration, run log, user name, index files, conference
// table, and the pass in the run's own frame (duplicate table, the two
// files, the PacketHeaderBlock, the pass to its last message), and the closing
// of the index files.
//
//   pass_bench
// Prints "pass SECONDS messages COUNT" on standard error (standard output
// is the console, which the spinner writes to).
#include <chrono>
#include <cstdio>

#include "config/configuration.h"
#include "config/options.h"
#include "config/runlog.h"
#include "filter/pass_frame.h"
#include "filter/pass_state.h"
#include "host/console.h"
#include "qwk/control.h"
#include "qwk/index.h"

int main() {
  host::startUp();
  auto start = std::chrono::steady_clock::now();
  resetOptions();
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
  passMessages();
  if (Options.Ndxfiles) closeIndexFiles();
  writeLogEnd();
  closeRunLog();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  host::consoleFlush();
  std::fprintf(stderr, "pass %.6f messages %ld\n", seconds, static_cast<long>(passState.messageCount));
  return 0;
}
