// The dry run: the pass on copies in a scratch directory, and what a run
// would do.
#include "run/dry_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "config/options.h"
#include "config/runlog.h"
#include "filter/decision_counts.h"
#include "host/console.h"
#include "host/directories.h"
#include "host/files.h"
#include "host/process.h"
#include "host/scratch_directory.h"
#include "host/signals.h"
#include "qwk/work_names.h"
#include "run/packet.h"
#include "run/side_files.h"

namespace {

// Runs the caller's cleaning pass inside a scratch directory, then prints what a run would do with
// the messages and the packet. dryRun enters the directory through an InScratchDirectory object,
// starts the decision counts and calls cleanPacket; once the object is gone, the summaries are
// printed from those counts and the packet's facts. When an interrupted run already has a stage
// behind it, nothing is cleaned and one line says so. The current directory belongs to the whole
// process, so the object's scope decides where relative names lead.
constexpr char ScratchPrefix[] = "msgsieve-dry-run.";
constexpr char NoScratch[] = "\r\nUnable to make a scratch directory in %s: %s - aborted\r\n";
constexpr char CannotEnter[] = "\r\nUnable to enter the scratch directory %s: %s - aborted\r\n";
constexpr char WouldFinish[] =
    "\r\nDry run: nothing was changed. A run would finish the interrupted run from its work files.\r\n";
constexpr char MessagesTitle[] = "\r\nDry run: nothing was changed. What a run would do with the messages:\r\n";
constexpr char ColumnTitles[] = "Conference  Messages      Kept     Twits Duplicates Readdressed  Stripped\r\n";
// A conference's number, or "Total", and its counts under the titles.
constexpr char Row[] = "%10s%10u%10u%10u%11u%12u%10u\r\n";
constexpr char TotalLabel[] = "Total";
constexpr char PacketTitle[] = "and with the packet:\r\n";
constexpr char MakeBackupLine[] = "  make the backup file %s\r\n";
constexpr char KeepBackupLine[] = "  keep the backup file %s (the packet was cleaned before)\r\n";
constexpr char RepackLine[] = "  repack %s with the new %s\r\n";
constexpr char InterruptedLine[] = "\r\nInterrupted - nothing was changed\r\n";

// The scratch directory as the current one for the object's lifetime.
class InScratchDirectory {
 public:
  InScratchDirectory() {
    // Taken before chdir: afterwards the current directory is the scratch one, and the name of the
    // starting directory could no longer be had from it.
    const std::string working = host::absoluteDirectory("");
    // A handle instead of a name lets fchdir find the directory again even if it is renamed
    // meanwhile; O_CLOEXEC keeps it out of programs started by exec.
    working_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::string scratch = host::makeScratchDirectory(ScratchPrefix);
    if (scratch.empty()) host::abortRun(NoScratch, host::temporaryDirectory().c_str(), host::systemReason());
    if (chdir(scratch.c_str()) != 0) host::abortRun(CannotEnter, scratch.c_str(), host::systemReason());
    // Called after the change of directory, here and in the destructor, because the same relative
    // name now leads elsewhere.
    host::forgetListings();
    host::standForDirectory(working);
  }
  // Goes back to the starting directory before the scratch directory is removed, so that the
  // process does not stand in a directory that is being deleted.
  ~InScratchDirectory() {
    host::standForDirectory("");
    if (working_ >= 0) {
      // Back where the run began; should that fail, the scratch directory goes all the same.
      [[maybe_unused]] int back = fchdir(working_);
      close(working_);
    }
    host::forgetListings();
    host::removeScratchDirectory();
  }
  // A copy would close the handle and remove the scratch directory a second time.
  InScratchDirectory(const InScratchDirectory&) = delete;
  InScratchDirectory& operator=(const InScratchDirectory&) = delete;

 private:
  // The directory the run began in; owned by this object and closed in the destructor.
  int working_;
};

void printRow(const std::string& label, const DecisionCounts& c) {
  // Of 100 messages with 7 twits and 5 duplicates, 88 are kept. Readdressed and stripped messages
  // do not lower the figure. The subtraction is unsigned and would wrap if twits and duplicates
  // together exceeded the messages.
  unsigned kept = c.messages - c.twits - c.duplicates;
  // Row's %u needs plain unsigned values; the braces make the compiler reject a count type that
  // would be narrowed.
  host::consolePrintf(Row, label.c_str(), unsigned{c.messages}, kept, unsigned{c.twits}, unsigned{c.duplicates},
                      unsigned{c.readdressed}, unsigned{c.stripped});
}

void printMessageSummary() {
  host::consoleWrite(MessagesTitle);
  host::consoleWrite(ColumnTitles);
  DecisionCounts total;
  for (const auto& [conference, counts] : decisionCounts()) {
    printRow(std::to_string(conference), counts);
    total.messages += counts.messages;
    total.twits += counts.twits;
    total.duplicates += counts.duplicates;
    total.readdressed += counts.readdressed;
    total.stripped += counts.stripped;
  }
  // Printed even when no conference was counted, so the table has at least this row.
  printRow(TotalLabel, total);
}

// What the pack run would put into the packet.
std::string packedFiles(const SideFileSet& sideFiles) {
  std::string files = work_names::Messages;
  std::vector<const char*> others;
  forEachSideFile(sideFiles, [&others](const SideFile& side) { others.push_back(side.name); });
  if (Options.Ndxfiles) others.push_back("*.NDX");
  for (std::size_t i = 0; i < others.size(); ++i) {
    // The last name is joined with "and", those before it with commas: side files A and B with
    // index files give MESSAGES.DAT, A, B and *.NDX. With no others, the messages file stands
    // alone.
    files += i + 1 == others.size() ? " and " : ", ";
    files += others[i];
  }
  return files;
}

// The backup step as finishBackup would take it.
void printPacketSummary(const Packet& packet) {
  host::consoleWrite(PacketTitle);
  if (Options.Backup) {
    // Both conditions are needed: a cleaned packet without a backup beside it still gets one made,
    // and a backup beside a packet not cleaned before is made anew.
    bool keep = host::fileExists(packet.backupFile) && packet.facts.cleaned;
    host::consolePrintf(keep ? KeepBackupLine : MakeBackupLine, packet.backupShown.c_str());
  }
  host::consolePrintf(RepackLine, packet.shown.c_str(), packedFiles(packet.sideFiles).c_str());
}

}  // namespace

int dryRun(Stage done, const Packet& packet, const std::function<void()>& cleanPacket) {
  if (done != Stage::None) {
    host::consoleWrite(WouldFinish);
  } else {
    {
      // Set before the scratch directory is made and reset after it is removed, so an interrupt
      // anywhere between the two is covered by this line.
      host::setInterruptedLine(InterruptedLine);
      InScratchDirectory scratch;
      // Has to come before cleanPacket, whose pass makes the decisions that printMessageSummary
      // reports.
      startCountingDecisions();
      cleanPacket();
    }
    host::setInterruptedLine(nullptr);
    // The summaries wait for the block to end: printPacketSummary looks for the backup file, and a
    // relative name leads to it only from the starting directory.
    printMessageSummary();
    printPacketSummary(packet);
  }
  writeLogEnd();
  return 0;
}
