// The board's next packet arrives while a run cleans the packet, at every
// call of the pkzip run that replaces it (a hook loaded into pkzip does it
// just before that call): renamed over the packet, or written into the
// packet file itself. The run never puts its packet over the next one,
// and no mail of either packet is lost; the next run names the files that
// hold the first packet's mail, and once they are moved away as it says,
// the run after cleans the new one.
// A kill at every call leaves the old packet or the new one, whole, and
// the next run finishes.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "robustness_fixture.h"

namespace robustness {
namespace {

const char* const ReplacedLine = "PACKET.QWK was replaced while the run went on; it is left as it is - aborted";

struct Packets {
  std::string first;            // the packet the run cleans
  std::string next;             // the board's next one
  std::string configuration;
  std::string cleanedFirst;     // MESSAGES.DAT of each, cleaned
  std::string cleanedNext;
};

std::string cleanedMessages(const std::string& packet, const std::string& configuration) {
  TempDir dir;
  dir.write(PacketName, packet);
  dir.write("MSGSIEVE.CFG", configuration + "Backup=N\r\n");
  RunResult run = testing_support::runProgram(sieveRun(dir.path()));
  EXPECT_EQ(run.exitCode, 0) << run.console << run.errors;
  return memberBytes(dir.file(PacketName), "MESSAGES.DAT");
}

const Packets& packets() {
  static const Packets made = [] {
    Packets p;
    TempDir one, two, dir;
    generatePacketFiles(one.path(), 40, 1995, 3);
    generatePacketFiles(two.path(), 25, 4242, 2);
    writePacket(dir.file("FIRST"), generatedMembers(one.path()));
    writePacket(dir.file("NEXT"), generatedMembers(two.path()));
    p.first = dir.read("FIRST");
    p.next = dir.read("NEXT");
    p.configuration = testing_support::readFile(one.path() + "/MSGSIEVE.CFG");
    p.cleanedFirst = cleanedMessages(p.first, p.configuration);
    p.cleanedNext = cleanedMessages(p.next, p.configuration);
    return p;
  }();
  return made;
}

struct Hooked {
  RunResult result;
  long calls = 0;  // of the replacing pkzip run
};

// A run with the hook at call `at` (0: never); the next packet waits
// outside the directory for a rename.
Hooked hookedRun(const TempDir& dir, const TempDir& outside, const std::string& what, long at,
                 bool noExchange = false) {
  RunSpec run = sieveRun(dir.path());
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  run.environment = {{"LD_PRELOAD", MSGSIEVE_SPAN_HOOK},
                     {"SPAN_HOOK_DO", what},
                     {"SPAN_HOOK_AT", std::to_string(at)},
                     {"SPAN_HOOK_PACKET", fs::canonical(dir.path()).string() + "/" + PacketName},
                     {"SPAN_HOOK_NEXT", outside.file("NEXT.QWK")},
                     {"SPAN_HOOK_COUNT", outside.file("calls")},
                     {"ASAN_OPTIONS", std::string(sanitizer ? sanitizer : "") + ":verify_asan_link_order=0"}};
  if (noExchange) run.environment["SPAN_HOOK_NO_EXCHANGE"] = "1";
  Hooked hooked{testing_support::runProgram(run), 0};
  if (fs::exists(outside.file("calls"))) hooked.calls = std::stol(outside.read("calls"));
  return hooked;
}

void prepare(const TempDir& dir, const TempDir& outside, bool backup) {
  const Packets& p = packets();
  dir.write(PacketName, p.first);
  dir.write("MSGSIEVE.CFG", p.configuration + (backup ? "" : "Backup=N\r\n"));
  outside.write("NEXT.QWK", p.next);
}

long callsOfTheReplacingRun(bool backup, bool noExchange = false) {
  TempDir dir, outside;
  prepare(dir, outside, backup);
  Hooked run = hookedRun(dir, outside, "rename", 0, noExchange);
  EXPECT_EQ(run.result.exitCode, 0) << run.result.console << run.result.errors;
  EXPECT_GT(run.calls, 5) << "the hook saw no pkzip run";
  std::cout << run.calls << " calls of pkzip's replacing run" << (backup ? "" : ", Backup=N") << "\n";
  return run.calls;
}

struct Case {
  const char* what;  // what the hook does
  bool backup;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.what << (c.backup ? "" : " without a backup"); }

class NextPacketDuringTheSwap : public testing::TestWithParam<Case> {};

TEST_P(NextPacketDuringTheSwap, IsNeverOverwrittenAndNoMailIsLost) {
  const Case& c = GetParam();
  const Packets& p = packets();
  const long calls = callsOfTheReplacingRun(c.backup);
  for (long at = 1; at <= calls; ++at) {
    SCOPED_TRACE(std::string(c.what) + " at call " + std::to_string(at) + " of " + std::to_string(calls));
    TempDir dir, outside;
    prepare(dir, outside, c.backup);
    Hooked run = hookedRun(dir, outside, c.what, at);
    // The next packet arrived during the run: it stands whole, and the run
    // says it left it so.
    ASSERT_EQ(run.result.exitCode, 1) << run.result.console << run.result.errors;
    EXPECT_NE(run.result.errors.find(ReplacedLine), std::string::npos) << run.result.errors;
    EXPECT_EQ(dir.read(PacketName), p.next);
    // The first packet's mail: in its backup as received, and cleaned in
    // the work files.
    if (c.backup) {
      EXPECT_EQ(dir.read(BackupName), p.first);
    }
    EXPECT_EQ(dir.read("MESSAGES.DAT"), p.cleanedFirst);
    // The next run names them and stops; moved away as it says, the run
    // after cleans the new packet.
    TempDir away;
    std::vector<std::string> steps;
    RunResult again = sieveFollowingAdvice(dir, away.path(), &steps);
    ASSERT_EQ(again.exitCode, 0) << again.console << again.errors;
    EXPECT_EQ(steps, std::vector<std::string>{c.backup ? "moved PACKET.BAK, MESSAGES.DAT" : "moved MESSAGES.DAT"});
    EXPECT_EQ(memberBytes(dir.file(PacketName), "MESSAGES.DAT"), p.cleanedNext);
    EXPECT_EQ(away.read("MESSAGES.DAT"), p.cleanedFirst);
    if (c.backup) {
      EXPECT_EQ(away.read(BackupName), p.first);
      EXPECT_EQ(dir.read(BackupName), p.next);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Swaps, NextPacketDuringTheSwap,
                         testing::Values(Case{"rename", true}, Case{"rename", false}, Case{"rewrite", true},
                                         Case{"rewrite", false}),
                         [](const auto& info) {
                           return std::string(info.param.what) + (info.param.backup ? "" : "WithoutBackup");
                         });

// Where the file system cannot exchange two names, the last look comes
// just before an ordinary rename: the next packet is lost only when it
// arrives at that one call, the window msgsieve-pkzip(1) names.
TEST(NextPacketWithoutExchange, IsLostOnlyAtTheRenameItself) {
  const Packets& p = packets();
  for (const char* what : {"rename", "rewrite"}) {
    const long calls = callsOfTheReplacingRun(true, true);
    std::vector<long> lost;
    for (long at = 1; at <= calls; ++at) {
      SCOPED_TRACE(std::string(what) + " at call " + std::to_string(at) + " of " + std::to_string(calls));
      TempDir dir, outside;
      prepare(dir, outside, true);
      Hooked run = hookedRun(dir, outside, what, at, true);
      EXPECT_EQ(dir.read(BackupName), p.first);
      if (run.result.exitCode == 0) {
        // The run replaced the packet after the next one had arrived.
        lost.push_back(at);
        continue;
      }
      EXPECT_NE(run.result.errors.find(ReplacedLine), std::string::npos) << run.result.errors;
      EXPECT_EQ(dir.read(PacketName), p.next);
      EXPECT_EQ(dir.read("MESSAGES.DAT"), p.cleanedFirst);
    }
    std::cout << what << " without an exchange: the next packet lost at " << lost.size() << " of " << calls
              << " calls\n";
    EXPECT_LE(lost.size(), 1u) << "the window is the rename alone";
  }
}

class KilledDuringTheSwap : public testing::TestWithParam<bool> {};

TEST_P(KilledDuringTheSwap, LeavesTheOldPacketOrTheNewOneAndTheNextRunFinishes) {
  const bool backup = GetParam();
  const Packets& p = packets();
  const long calls = callsOfTheReplacingRun(backup);
  for (long at = 1; at <= calls; ++at) {
    SCOPED_TRACE("kill at call " + std::to_string(at) + " of " + std::to_string(calls));
    TempDir dir, outside;
    prepare(dir, outside, backup);
    Hooked run = hookedRun(dir, outside, "kill", at);
    ASSERT_EQ(run.result.exitCode, 1) << run.result.console << run.result.errors;
    const bool old = dir.read(PacketName) == p.first;
    EXPECT_TRUE(old || memberBytes(dir.file(PacketName), "MESSAGES.DAT") == p.cleanedFirst)
        << "the packet is neither the old one nor the new one";
    RunResult again = testing_support::runProgram(sieveRun(dir.path()));
    ASSERT_EQ(again.exitCode, 0) << again.console << again.errors;
    EXPECT_EQ(memberBytes(dir.file(PacketName), "MESSAGES.DAT"), p.cleanedFirst);
    if (backup) {
      EXPECT_EQ(dir.read(BackupName), p.first);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kills, KilledDuringTheSwap, testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "WithBackup" : "WithoutBackup"); });

// The first packet and the configuration in dir, then msgsieve on it,
// started by the shell after the commands given.
RunResult sieveAfterShell(const TempDir& dir, const std::string& commands) {
  const Packets& p = packets();
  dir.write(PacketName, p.first);
  dir.write("MSGSIEVE.CFG", p.configuration);
  RunSpec run;
  run.program = "/bin/sh";
  run.arguments = {"-c", commands + "\nexec '" + testing_support::msgsievePath() + "' " + PacketName};
  run.directory = dir.path();
  return testing_support::runProgram(run);
}

// A packet still open for writing (a download under way) is not cleaned,
// and nothing is made of it.
TEST(PacketBeingWritten, IsLeftAsItIs) {
  const Packets& p = packets();
  TempDir dir;
  RunResult result = sieveAfterShell(dir, "exec 8>>" + std::string(PacketName));
  EXPECT_EQ(result.exitCode, 1) << result.console;
  EXPECT_NE(result.errors.find("PACKET.QWK is open for writing by another program (a download under way?); it is "
                               "left as it is - aborted"),
            std::string::npos)
      << result.errors;
  EXPECT_EQ(dir.read(PacketName), p.first);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"MSGSIEVE.CFG", PacketName, "msgsieve.log"}));
}

// A writer's handle open for an instant (as a forked child of a threaded
// program holds one until it starts its program) is waited out.
TEST(PacketOpenForWritingForAnInstant, IsCleaned) {
  const Packets& p = packets();
  TempDir dir;
  RunResult result =
      sieveAfterShell(dir, "(exec 8>>" + std::string(PacketName) + "; sleep 0.3) >/dev/null 2>&1 &\nsleep 0.05");
  ASSERT_EQ(result.exitCode, 0) << result.console << result.errors;
  EXPECT_EQ(memberBytes(dir.file(PacketName), "MESSAGES.DAT"), p.cleanedFirst);
}

}  // namespace
}  // namespace robustness
