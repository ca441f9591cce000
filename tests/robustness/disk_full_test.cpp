// A full disk at every write of a run: msgsieve runs with a file size limit
// (RLIMIT_FSIZE, which holds for the archivers it starts as well) chosen
// from the sizes of a complete run, so that writing fails in the extracted
// MESSAGES.DAT, in MESSAGES.NEW, in ZIP.LOG, in the backup and in the
// archiver's temporary file. Index files never outgrow MESSAGES.NEW, so a
// full disk reaches them through /dev/full instead. Every case ends with
// exit code 1 and its message, and nothing is lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include "robustness_fixture.h"
#include "support/packet_texts.h"

namespace robustness {
namespace {

using testing_support::MessagesDat;
using testing_support::MessageSpec;

constexpr const char* Quiet = "Log=N\r\n";

// Text that compresses well, as message text does.
std::string prose(std::size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i) text += "Line " + std::to_string(i) + " of a bulletin about modems.\r\n";
  text.resize(size);
  return text;
}

// A packet's files and settings; what each case needs of a packet.
struct PacketContents {
  std::vector<Member> members;
  std::string configuration;
};

// Messages of one header block each: every one gets a body block added,
// so MESSAGES.NEW grows to about twice MESSAGES.DAT.
PacketContents headerOnlyMessages() {
  MessagesDat dat;
  for (int i = 0; i < 200; ++i) {
    MessageSpec m;
    m.number = std::to_string(i + 1);
    m.from = "SENDER " + std::to_string(i);
    m.blockCount = 1;
    m.bodyBlocks = 0;
    dat.add(m);
  }
  return {{{"MESSAGES.DAT", dat.bytes()}, {"CONTROL.DAT", testing_support::controlDat()}}, Quiet};
}

// A few small messages in a packet that carries old index files for 400
// conferences: the replace run writes a line to ZIP.LOG for each it leaves
// out, far more than any file the run writes.
PacketContents manyOldIndexFiles() {
  MessagesDat dat;
  for (int i = 0; i < 4; ++i) {
    MessageSpec m;
    m.from = "SENDER " + std::to_string(i);
    m.lines = {"A short message."};
    dat.add(m);
  }
  PacketContents contents{{{"MESSAGES.DAT", dat.bytes()}, {"CONTROL.DAT", testing_support::controlDat()}},
                          std::string(Quiet) + "Backup=N\r\n"};
  for (int c = 0; c < 400; ++c) {
    char name[16];
    std::snprintf(name, sizeof name, "%03d.NDX", c);
    contents.members.push_back({name, ""});
  }
  return contents;
}

// A generated packet with a bulletin: a large incompressible one makes the
// backup and the new packet the largest files written; a large text one,
// compressed, with the messages repacked without compression, makes the
// new packet larger than the one received.
PacketContents withBulletin(bool incompressible, const std::string& settings) {
  TempDir files;
  generatePacketFiles(files.path(), 40, 1995, 3);
  PacketContents contents{generatedMembers(files.path()), std::string(Quiet) + settings};
  if (incompressible)
    contents.members.push_back({"BLT-0.1", noise(300'000), true});
  else
    contents.members.push_back({"BLT-0.1", prose(400'000)});
  return contents;
}

// The sizes of a complete run of the packet.
struct Sizes {
  long long messagesDat;  // as extracted
  long long messagesNew;  // as written by the pass
  long long packet;       // as received, and so its backup
  long long packed;       // written by the replace run
};

void placePacket(const TempDir& dir, const PacketContents& contents) {
  writePacket(dir.file(PacketName), contents.members);
  dir.write("MSGSIEVE.CFG", contents.configuration);
}

Sizes measure(const PacketContents& contents) {
  TempDir dir;
  placePacket(dir, contents);
  Sizes sizes{static_cast<long long>(contents.members.front().bytes.size()), 0, fileSize(dir.file(PacketName)), 0};
  RunResult complete = testing_support::runProgram(sieveRun(dir.path()));
  EXPECT_EQ(complete.exitCode, 0) << complete.console << complete.errors;
  sizes.messagesNew = static_cast<long long>(memberBytes(dir.file(PacketName), "MESSAGES.DAT").size());
  sizes.packed = fileSize(dir.file(PacketName));
  return sizes;
}

// Four limits from low up to (not including) high.
std::vector<long> spread(long long low, long long high) {
  EXPECT_LT(low, high) << "the packet does not make this write the first to fail";
  std::vector<long> limits;
  for (int i = 0; i < 4; ++i) limits.push_back(static_cast<long>(low + (high - 1 - low) * i / 3));
  limits.erase(std::unique(limits.begin(), limits.end()), limits.end());
  return limits;
}

struct Case {
  const char* where;  // the file whose write fails
  std::function<PacketContents()> packet;
  // The limits at which this write is the first to fail.
  std::function<std::vector<long>(const Sizes&)> limits;
  std::string message;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"ExtractedMessagesDat", headerOnlyMessages,
       [](const Sizes& s) {
         // Not 0: the journal of a few hundred bytes comes first.
         return std::vector<long>{400, 1000, static_cast<long>(s.messagesDat - 1)};
       },
       "\r\nPKUNZIP could not extract MESSAGES.DAT and CONTROL.DAT: Return code = 6\r\n"},
      {"MessagesNew", headerOnlyMessages, [](const Sizes& s) { return spread(s.messagesDat, s.messagesNew); },
       "I/O error on Write - is your disk full?\r\n"},
      {"ZipLog", manyOldIndexFiles, [](const Sizes& s) { return spread(std::max(s.messagesNew, 128LL) + 1, 6000); },
       "\r\nPKZIP could not replace MESSAGES.DAT: Return code = 6\r\n"},
      {"Backup", [] { return withBulletin(true, ""); },
       [](const Sizes& s) { return spread(std::max(s.messagesDat, s.messagesNew) + 1, s.packet); },
       "\rBackup failed: I/O error on write.  Disk full?\r\n"},
      {"NewPacket", [] { return withBulletin(true, "Backup=N\r\n"); },
       [](const Sizes& s) { return spread(std::max(s.messagesDat, s.messagesNew) + 1, s.packed); },
       "\r\nPKZIP could not replace MESSAGES.DAT: Return code = 6\r\n"},
      {"NewPacketLargerThanTheOld", [] { return withBulletin(false, "Packtype=0\r\n"); },
       [](const Sizes& s) { return spread(std::max({s.messagesDat, s.messagesNew, s.packet}) + 1, s.packed); },
       "\r\nPKZIP could not replace MESSAGES.DAT: Return code = 6\r\n"},
  };
  return all;
}

// Names the case in test listings.
void PrintTo(const Case& c, std::ostream* out) { *out << c.where; }

class DiskFull : public testing::TestWithParam<Case> {};

TEST_P(DiskFull, EndsWithItsMessageAndLosesNothing) {
  const Case& c = GetParam();
  PacketContents contents = c.packet();
  Sizes sizes = measure(contents);
  for (long limit : c.limits(sizes)) {
    SCOPED_TRACE("file size limit " + std::to_string(limit));
    TempDir dir;
    placePacket(dir, contents);
    // A backup that fails on a full disk leaves the one before it whole.
    const bool backupFails = std::string(c.where) == "Backup";
    if (backupFails) dir.write(BackupName, "earlier backup");
    Reference reference{dir.read(PacketName), {}, {}, {}};
    RunSpec run = sieveRun(dir.path());
    run.fileSizeLimit = limit;
    RunResult result = testing_support::runProgram(run);
    EXPECT_EQ(result.exitCode, 1) << result.console << result.errors;
    EXPECT_NE(result.errors.find(c.message), std::string::npos) << result.console << result.errors;
    // The packet is replaced once, whole, or not at all.
    Outcome outcome = checkNothingLost(dir, reference);
    EXPECT_EQ(outcome, Outcome::Untouched) << describe(outcome);
    if (backupFails) {
      EXPECT_EQ(dir.read(BackupName), "earlier backup");
      for (const std::string& name : dir.list()) EXPECT_NE(name[0], '.') << name << " left behind";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Writes, DiskFull, testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.where); });

// Names the run cannot make its file at: /dev/full is mounted over them (a
// bind mount in a mount namespace of the run's own). The run makes each
// work file anew, and a mount point cannot be removed: the run stops when
// it creates the file, before it writes a byte (the index writer's write
// failures have tests of their own).
struct FullFileCase {
  const char* file;
  std::string message;
};

// Names the case in test listings.
void PrintTo(const FullFileCase& c, std::ostream* out) { *out << c.file; }

class FullFile : public testing::TestWithParam<FullFileCase> {};

TEST_P(FullFile, EndsWithItsMessageAndLeavesThePacket) {
  TempDir files;
  generatePacketFiles(files.path(), 40, 1995, 3);
  TempDir dir;
  writePacket(dir.file(PacketName), generatedMembers(files.path()));
  dir.write("MSGSIEVE.CFG", Quiet);
  dir.write(GetParam().file, "");
  std::string original = dir.read(PacketName);
  RunSpec run = sieveRun(dir.path());
  run.arguments = {"-rm", "/bin/sh", "-c", "mount --bind /dev/full \"$1\" && exec \"$2\" \"$3\"", "sh",
                   GetParam().file, run.program, PacketName};
  run.program = "/usr/bin/unshare";
  RunResult probe = runCommand("/usr/bin/unshare", "/", {"-rm", "/bin/sh", "-c", "mount --bind /dev/full /dev/null"});
  if (probe.exitCode != 0) GTEST_SKIP() << "no mount namespace here: " << probe.errors;
  RunResult result = testing_support::runProgram(run);
  EXPECT_EQ(result.exitCode, 1) << result.console;
  EXPECT_NE(result.errors.find(GetParam().message), std::string::npos) << result.console << result.errors;
  EXPECT_EQ(dir.read(PacketName), original);
}

INSTANTIATE_TEST_SUITE_P(IndexFiles, FullFile,
                         testing::Values(FullFileCase{"001.NDX", "\nUnable to create index file 001.NDX - aborted\r\n"},
                                         FullFileCase{"PERSONAL.NDX", "\nUnable to create PERSONAL.NDX - aborted\r\n"},
                                         FullFileCase{"ZIPLIST.NDX", "\nUnable to create ZIPLIST.NDX - aborted\r\n"}),
                         [](const auto& info) {
                           std::string name = info.param.file;
                           return name.substr(0, name.find('.'));
                         });

// Limits swept over the sizes of a complete run of a generated packet with
// every feature on (the run log included, whose write errors go unnoticed
// by design): whatever the limit, the run either completes with the cleaned
// packet or stops with a message, and nothing is lost.
TEST(DiskFullSweep, EveryLimitCompletesOrStopsSafely) {
  TempDir files;
  generatePacketFiles(files.path(), 120, 42, 4);
  PacketContents contents{generatedMembers(files.path()), testing_support::readFile(files.path() + "/MSGSIEVE.CFG")};
  Sizes s = measure(contents);

  TempDir complete;
  placePacket(complete, contents);
  Reference reference{complete.read(PacketName), {}, {}, {}};
  ASSERT_EQ(testing_support::runProgram(sieveRun(complete.path())).exitCode, 0);
  reference.cleanedNames = memberNames(complete.file(PacketName));
  reference.cleanedMessages = memberBytes(complete.file(PacketName), "MESSAGES.DAT");
  reference.cleanedPersonal = memberBytes(complete.file(PacketName), "PERSONAL.NDX");

  std::vector<long long> points{0, 1, 100, 4096, s.messagesDat, s.messagesNew, s.packet, s.packed};
  std::vector<long> limits;
  for (long long p : points)
    for (long long d : {-1LL, 0LL, 1LL, 777LL})
      if (p + d >= 0) limits.push_back(static_cast<long>(p + d));
  std::sort(limits.begin(), limits.end());
  limits.erase(std::unique(limits.begin(), limits.end()), limits.end());

  int completed = 0, stopped = 0;
  for (long limit : limits) {
    SCOPED_TRACE("file size limit " + std::to_string(limit));
    TempDir dir;
    placePacket(dir, contents);
    RunSpec run = sieveRun(dir.path());
    run.fileSizeLimit = limit;
    RunResult result = testing_support::runProgram(run);
    ASSERT_TRUE(result.exitCode == 0 || result.exitCode == 1) << result.exitCode << result.errors;
    if (result.exitCode == 0) {
      ++completed;
      EXPECT_TRUE(isCleaned(dir.file(PacketName), reference)) << "a complete run must give the cleaned packet";
      continue;
    }
    ++stopped;
    EXPECT_TRUE(reportsFailure(result)) << result.console;
    checkNothingLost(dir, reference);
  }
  std::cout << limits.size() << " limits: " << completed << " runs completed, " << stopped << " stopped\n";
  EXPECT_GT(completed, 0);
  EXPECT_GT(stopped, 0);
}

}  // namespace
}  // namespace robustness
