// The order in which a run's writes reach the disk. A power cut keeps what
// was synced and loses the rest, in any order; the runs below are recorded
// call by call (every open to write, write, sync, rename and unlink of
// msgsieve and its archivers, through an LD_PRELOAD recorder) and checked
// against the rules the driver numbers (src/run/driver.cpp), which keep
// every message through a power cut at any moment:
//  1. The backup's data is on disk before it takes the backup's name.
//  2. The backup's name is on disk before the packet is replaced.
//  3. The new packet's data is on disk before it takes the packet's name.
//  4. The packet's new name is on disk before a work file or the journal
//     goes.
//  5. A journal written after the packet was replaced takes its name only
//     once that change is on disk.
// Every sync a run makes must be one that a rule needs: without it, the
// record breaks a rule. A sync that fails is a write failure: the run
// stops, nothing is lost, and the next run finishes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "robustness_fixture.h"

namespace robustness {
namespace {

const std::string Journal = "MSGSIEVE.JNL";

// One recorded call, as the recorder writes it.
struct Call {
  std::string kind;  // exec, open, write, sync, syncdir, syncfs, range, rename, unlink
  long pid = 0;
  std::string object;  // DEVICE:INODE
  std::string path;    // the file (the source of a rename), or the command line of exec
  std::string target;  // of a rename
  std::string note;    // "create" of an open, "failed" of a sync
};

std::vector<Call> readCalls(const std::string& log) {
  std::vector<Call> calls;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::stringstream split(line);
    for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
    if (fields.size() < 5) continue;
    calls.push_back({fields[0], std::stol(fields[1]), fields[2], fields[3], fields[4], fields.size() > 5 ? fields[5] : ""});
  }
  return calls;
}

std::string directoryOf(const std::string& path) { return path.substr(0, path.find_last_of('/')); }

// What the run was and what the rules are checked against.
struct Setting {
  std::string packet;  // absolute paths
  std::string backup;
  std::string journal;
  std::vector<std::string> workFiles;  // those the replace run adds: MESSAGES.DAT, the index files, ZIPLIST.NDX
  bool backedUp = true;                // the run has a backup
};

// The record and what a power cut at each of its calls would leave.
class WriteOrder {
 public:
  WriteOrder(std::vector<Call> calls, Setting setting) : calls_(std::move(calls)), s_(std::move(setting)) {
    for (const Call& call : calls_)
      if (call.kind == "exec") programs_[call.pid] = call.path;
  }

  // The rules the record breaks, one line each.
  std::vector<std::string> broken() const {
    std::vector<std::string> found;
    for (std::size_t i = 0; i < calls_.size(); ++i) {
      const Call& call = calls_[i];
      if (call.kind == "rename" && call.target == s_.backup) backupData(i, found);
      if (call.kind == "rename" && call.target == s_.packet) {
        backupBeforePacket(i, found);
        newPacketData(i, found);
      }
      if (call.kind == "rename" && call.target == s_.journal) journalAfterPacket(i, found);
      if (call.kind == "unlink") nameBeforeCleanUp(i, found);
    }
    return found;
  }

  std::vector<std::size_t> syncs() const {
    std::vector<std::size_t> all;
    for (std::size_t i = 0; i < calls_.size(); ++i)
      if (isSync(calls_[i])) all.push_back(i);
    return all;
  }

  // The same record without call i.
  WriteOrder without(std::size_t i) const {
    std::vector<Call> calls = calls_;
    calls.erase(calls.begin() + static_cast<long>(i));
    return WriteOrder(calls, s_);
  }

  std::string describe(std::size_t i) const {
    const Call& call = calls_[i];
    auto program = programs_.find(call.pid);
    return call.kind + " " + (call.path == "-" ? "" : call.path) + " by " +
           (program == programs_.end() ? "?" : program->second);
  }

 private:
  static bool isSync(const Call& call) {
    return (call.kind == "sync" || call.kind == "syncdir" || call.kind == "syncfs") && call.note != "failed";
  }

  // The object the name holds just before call `at`; "" when the record
  // does not say (a file from before the run) or the name is gone.
  std::string objectAt(const std::string& name, std::size_t at) const {
    for (std::size_t i = at; i-- > 0;) {
      const Call& c = calls_[i];
      if (c.kind == "rename" && c.target == name) return c.object;
      if ((c.kind == "rename" || c.kind == "unlink") && c.path == name) return "";
      if ((c.kind == "open" || c.kind == "write" || c.kind == "sync") && c.path == name) return c.object;
    }
    return "";
  }

  // The last write to the object's file before call `at` (its creation
  // counts; writes to an earlier file of the same inode do not); -1 for
  // none in the record.
  long lastWrite(const std::string& object, std::size_t at) const {
    for (std::size_t i = at; i-- > 0;) {
      const Call& c = calls_[i];
      if (c.object != object) continue;
      if (c.kind == "write" || (c.kind == "open" && c.note == "create")) return static_cast<long>(i);
    }
    return -1;
  }

  // A sync of the object (or of the whole file system) between the calls.
  bool dataSynced(const std::string& object, long after, std::size_t before) const {
    for (std::size_t i = static_cast<std::size_t>(after + 1); i < before; ++i)
      if (isSync(calls_[i]) && (calls_[i].kind == "syncfs" || (calls_[i].kind == "sync" && calls_[i].object == object)))
        return true;
    return false;
  }

  // A sync of the directory (or of the whole file system) between the calls.
  bool directorySynced(const std::string& directory, long after, std::size_t before) const {
    for (std::size_t i = static_cast<std::size_t>(after + 1); i < before; ++i)
      if (isSync(calls_[i]) && (calls_[i].kind == "syncfs" || (calls_[i].kind == "syncdir" && calls_[i].path == directory)))
        return true;
    return false;
  }

  // The last change of what the name holds before call `at`; -1 for none.
  long lastNameChange(const std::string& name, std::size_t at) const {
    for (std::size_t i = at; i-- > 0;) {
      const Call& c = calls_[i];
      if ((c.kind == "rename" && (c.target == name || c.path == name)) || (c.kind == "unlink" && c.path == name) ||
          (c.kind == "open" && c.note == "create" && c.path == name))
        return static_cast<long>(i);
    }
    return -1;
  }

  long lastPacketRename(std::size_t at) const {
    for (std::size_t i = at; i-- > 0;)
      if (calls_[i].kind == "rename" && calls_[i].target == s_.packet) return static_cast<long>(i);
    return -1;
  }

  // What the name holds is on disk at call `at`, its data and its name.
  // A file the record does not show written is taken as on disk when
  // trusted (a backup or journal, synced by the run that wrote it before
  // it took its name); a work file of an interrupted run must be synced
  // again. A name the record does not show made must be synced again.
  std::string durable(const std::string& name, std::size_t at, bool trusted) const {
    std::string object = objectAt(name, at);
    long written = object.empty() ? -1 : lastWrite(object, at);
    if (written >= 0 && !dataSynced(object, written, at)) return name + ": its data is not synced";
    if (written < 0 && !trusted && !(dataSynced(object.empty() ? "?" : object, -1, at)))
      return name + ": not synced by this run";
    if (!directorySynced(directoryOf(name), lastNameChange(name, at), at)) return name + ": its name is not synced";
    return "";
  }

  // The file renamed by the call was synced after its last write.
  bool syncedBeforeRename(std::size_t rename) const {
    const std::string& object = calls_[rename].object;
    long written = lastWrite(object, rename);
    return written >= 0 && dataSynced(object, written, rename);
  }

  // Rule 1.
  void backupData(std::size_t rename, std::vector<std::string>& found) const {
    if (!syncedBeforeRename(rename))
      found.push_back("1: the backup takes its name before its data is synced: " + describe(rename));
  }

  // Rule 2.
  void backupBeforePacket(std::size_t rename, std::vector<std::string>& found) const {
    if (!s_.backedUp) return;
    std::string problem = durable(s_.backup, rename, true);
    if (!problem.empty()) found.push_back("2: the packet is replaced before the backup is on disk: " + problem);
  }

  // Rule 3.
  void newPacketData(std::size_t rename, std::vector<std::string>& found) const {
    if (!syncedBeforeRename(rename))
      found.push_back("3: the packet takes new data before it is synced: " + describe(rename));
  }

  // Rule 4.
  void nameBeforeCleanUp(std::size_t unlink, std::vector<std::string>& found) const {
    const std::string& name = calls_[unlink].path;
    bool workFile = name == s_.journal;
    for (const std::string& file : s_.workFiles) workFile = workFile || name == file;
    if (!workFile) return;
    // Only the clean-up: after the last journal written.
    for (std::size_t i = unlink + 1; i < calls_.size(); ++i)
      if (calls_[i].kind == "rename" && calls_[i].target == s_.journal) return;
    if (!directorySynced(directoryOf(s_.packet), lastPacketRename(unlink), unlink))
      found.push_back("4: a work file goes before the packet's name is synced: " + describe(unlink));
  }

  // Rule 5.
  void journalAfterPacket(std::size_t rename, std::vector<std::string>& found) const {
    long changed = lastPacketRename(rename);
    if (changed >= 0 && !directorySynced(directoryOf(s_.packet), changed, rename))
      found.push_back("5: a journal takes its name before the packet's change is synced: " + describe(rename));
  }

  std::vector<Call> calls_;
  Setting s_;
  std::map<long, std::string> programs_;
};

// ---- The runs -------------------------------------------------------------

struct BoardPacket {
  std::string original;
  std::string configuration;
  std::string cleanedMessages;
  std::string cleanedPersonal;
  std::vector<std::string> cleanedNames;
};

const BoardPacket& boardPacket(bool backup) {
  auto make = [](bool backup) {
    TempDir files, dir;
    generatePacketFiles(files.path(), 30, 1995, 3);
    writePacket(dir.file(PacketName), generatedMembers(files.path()));
    BoardPacket packet{dir.read(PacketName), testing_support::readFile(files.path() + "/MSGSIEVE.CFG") +
                                                 (backup ? "" : "Backup=N\r\n"),
                       "", "", {}};
    dir.write("MSGSIEVE.CFG", packet.configuration);
    RunResult run = testing_support::runProgram(sieveRun(dir.path()));
    EXPECT_EQ(run.exitCode, 0) << run.console << run.errors;
    packet.cleanedMessages = memberBytes(dir.file(PacketName), "MESSAGES.DAT");
    packet.cleanedPersonal = memberBytes(dir.file(PacketName), "PERSONAL.NDX");
    packet.cleanedNames = memberNames(dir.file(PacketName));
    return packet;
  };
  static const BoardPacket withBackup = make(true), withoutBackup = make(false);
  return backup ? withBackup : withoutBackup;
}

// A stand-in for pkzip in the directory, which the interrupted run looks in
// first: the shell lines run with REAL naming the real program.
void standIn(const TempDir& dir, const std::string& lines) {
  dir.write("pkzip", "#!/bin/sh\nREAL='" + testing_support::helperDir() + "/pkzip'\n" + lines + "\n");
  fs::permissions(dir.file("pkzip"), fs::perms::owner_all);
}

// The interrupted run a case begins with, if any.
enum class Before {
  Nothing,
  ReplaceRunFailed,
  StoppedAfterReplaceRun,
  EarlierVersionsStripRun,  // of the version whose strip and pack were two runs
  WorkFilesTornAfterStrip,  // the same, and its MESSAGES.DAT torn: the run starts again from the backup
};

struct Case {
  const char* name;
  bool backup;
  Before before;
  bool packetElsewhere = false;  // the packet in a directory of its own
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Leaves the directory as the interrupted run left it.
void interrupt(const TempDir& dir, const std::string& packetArgument, Before before) {
  if (before == Before::Nothing) return;
  const char* lines =
      before == Before::StoppedAfterReplaceRun ? "trap '' TERM\n\"$REAL\" \"$@\" || exit $?\nkill -TERM $PPID" : "exit 7";
  standIn(dir, lines);
  RunSpec first = sieveRunWithStandIns(dir.path(), dir.path());
  first.arguments = {packetArgument};
  RunResult result = testing_support::runProgram(first);
  ASSERT_NE(result.exitCode, 0) << result.console;
  fs::remove(dir.file("pkzip"));
  if (before == Before::EarlierVersionsStripRun || before == Before::WorkFilesTornAfterStrip)
    asAfterAnEarlierVersionsStripRun(dir, packetArgument);
  // A power cut or a bad sector: the pass's MESSAGES.DAT is not what the
  // journal recorded, so the run starts again from the backup.
  if (before == Before::WorkFilesTornAfterStrip) dir.write("MESSAGES.DAT", dir.read("MESSAGES.DAT") + "torn");
}

struct Recorded {
  RunResult result;
  std::vector<Call> calls;
};

Recorded recordedRun(const TempDir& dir, const std::string& packetArgument, const std::map<std::string, std::string>& more = {}) {
  TempDir logs;
  RunSpec run = sieveRun(dir.path());
  run.arguments = {packetArgument};
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  run.environment = {{"LD_PRELOAD", MSGSIEVE_WRITE_RECORDER},
                     {"WRITE_RECORDER_LOG", logs.file("calls")},
                     {"ASAN_OPTIONS", std::string(sanitizer ? sanitizer : "") + ":verify_asan_link_order=0"}};
  run.environment.insert(more.begin(), more.end());
  Recorded recorded{testing_support::runProgram(run), {}};
  recorded.calls = readCalls(logs.file("calls"));
  return recorded;
}

Setting settingOf(const TempDir& dir, const Case& c, const BoardPacket& packet) {
  std::string root = fs::canonical(dir.path()).string();
  std::string packetDirectory = c.packetElsewhere ? root + "/INBOX" : root;
  Setting s{packetDirectory + "/" + PacketName, packetDirectory + "/" + BackupName, root + "/" + Journal, {}, c.backup};
  for (const std::string& member : packet.cleanedNames)
    if (member == "MESSAGES.DAT" || member.find(".NDX") != std::string::npos) s.workFiles.push_back(root + "/" + member);
  s.workFiles.push_back(root + "/ZIPLIST.NDX");
  return s;
}

class WriteOrderOfARun : public testing::TestWithParam<Case> {};

TEST_P(WriteOrderOfARun, KeepsEveryRuleAndEverySyncIsOneARuleNeeds) {
  const Case& c = GetParam();
  const BoardPacket& packet = boardPacket(c.backup);
  TempDir dir;
  std::string packetArgument = PacketName;
  if (c.packetElsewhere) {
    fs::create_directory(dir.file("INBOX"));
    packetArgument = std::string("INBOX/") + PacketName;
  }
  testing_support::writeFile(dir.file(packetArgument), packet.original);
  dir.write("MSGSIEVE.CFG", packet.configuration);
  interrupt(dir, packetArgument, c.before);

  Recorded run = recordedRun(dir, packetArgument);
  ASSERT_EQ(run.result.exitCode, 0) << run.result.console << run.result.errors;
  EXPECT_EQ(memberBytes(dir.file(packetArgument), "MESSAGES.DAT"), packet.cleanedMessages);
  if (c.backup) {
    EXPECT_EQ(testing_support::readFile(directoryOf(dir.file(packetArgument)) + "/" + BackupName), packet.original);
  }
  ASSERT_FALSE(run.calls.empty()) << "nothing recorded";

  WriteOrder order(run.calls, settingOf(dir, c, packet));
  for (const std::string& rule : order.broken()) ADD_FAILURE() << rule;
  std::vector<std::size_t> syncs = order.syncs();
  std::cout << c.name << ": " << syncs.size() << " syncs\n";
  for (std::size_t sync : syncs) {
    EXPECT_FALSE(order.without(sync).broken().empty()) << "no rule needs " << order.describe(sync);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, WriteOrderOfARun,
    testing::Values(Case{"Fresh", true, Before::Nothing}, Case{"FreshWithoutBackup", false, Before::Nothing},
                    Case{"FreshPacketElsewhere", true, Before::Nothing, true},
                    Case{"AfterAFailedReplaceRun", true, Before::ReplaceRunFailed},
                    Case{"AfterAFailedReplaceRunWithoutBackup", false, Before::ReplaceRunFailed},
                    Case{"StoppedAfterTheReplaceRun", true, Before::StoppedAfterReplaceRun},
                    Case{"StoppedAfterTheReplaceRunWithoutBackup", false, Before::StoppedAfterReplaceRun},
                    Case{"AfterAnEarlierVersionsStripRun", true, Before::EarlierVersionsStripRun},
                    Case{"AfterAnEarlierVersionsStripRunWithoutBackup", false, Before::EarlierVersionsStripRun},
                    Case{"FromTheBackup", true, Before::WorkFilesTornAfterStrip}),
    [](const auto& info) { return std::string(info.param.name); });

// Each sync of a run fails in turn: the run stops with a message and exit
// code 1, the packet is the one received or the backup holds it, and the
// next plain run finishes with the cleaned packet.
TEST(FailedSync, StopsTheRunAndTheNextRunFinishes) {
  for (bool backup : {true, false}) {
    const BoardPacket& packet = boardPacket(backup);
    std::size_t syncs = 0;
    {
      TempDir dir;
      testing_support::writeFile(dir.file(PacketName), packet.original);
      dir.write("MSGSIEVE.CFG", packet.configuration);
      Recorded run = recordedRun(dir, PacketName);
      ASSERT_EQ(run.result.exitCode, 0) << run.result.errors;
      for (const Call& call : run.calls) syncs += call.kind == "sync" || call.kind == "syncdir" || call.kind == "syncfs";
    }
    // Four with a backup (rules 1 to 4), two without (rules 3 and 4).
    EXPECT_EQ(syncs, backup ? 4u : 2u);
    for (std::size_t failing = 1; failing <= syncs; ++failing) {
      SCOPED_TRACE("sync " + std::to_string(failing) + " of " + std::to_string(syncs) + (backup ? "" : ", Backup=N"));
      TempDir dir;
      testing_support::writeFile(dir.file(PacketName), packet.original);
      dir.write("MSGSIEVE.CFG", packet.configuration);
      Recorded run = recordedRun(dir, PacketName, {{"WRITE_RECORDER_FAIL_SYNC", std::to_string(failing)}});
      EXPECT_EQ(run.result.exitCode, 1) << run.result.console << run.result.errors;
      EXPECT_TRUE(reportsFailure(run.result)) << run.result.errors;
      if (backup) {
        Reference reference{packet.original, packet.cleanedNames, packet.cleanedMessages, packet.cleanedPersonal};
        checkNothingLost(dir, reference);
      }
      RunResult again = testing_support::runProgram(sieveRun(dir.path()));
      ASSERT_EQ(again.exitCode, 0) << again.console << again.errors;
      EXPECT_EQ(memberBytes(dir.file(PacketName), "MESSAGES.DAT"), packet.cleanedMessages);
      if (backup) {
        EXPECT_EQ(dir.read(BackupName), packet.original);
      }
    }
  }
}

}  // namespace
}  // namespace robustness
