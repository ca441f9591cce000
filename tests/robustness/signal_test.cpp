// SIGTERM, SIGINT and SIGHUP during a run: the running archiver is stopped
// and waited for, the journal stays as it was, the console says so, the
// run log ends with a whole line, the exit code is 128 + the signal's
// number, and one plain run afterwards finishes the work.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <string>
#include <vector>

#include "robustness_fixture.h"

namespace robustness {
namespace {

const std::string Interrupted = "\r\nInterrupted - run MSGSIEVE again to finish\r\n";

struct Packet {
  std::vector<Member> members;
  std::string configuration;
};

// Large enough for its pass to last while a signal is sent.
const Packet& packet() {
  static const Packet made = [] {
    TempDir files;
    generatePacketFiles(files.path(), 8000, 1995, 3);
    return Packet{generatedMembers(files.path()), testing_support::readFile(files.path() + "/MSGSIEVE.CFG")};
  }();
  return made;
}

const std::string& cleanedMessages() {
  static const std::string cleaned = [] {
    TempDir dir;
    writePacket(dir.file(PacketName), packet().members);
    dir.write("MSGSIEVE.CFG", packet().configuration);
    RunResult run = testing_support::runProgram(sieveRun(dir.path()));
    EXPECT_EQ(run.exitCode, 0) << run.console << run.errors;
    return memberBytes(dir.file(PacketName), "MESSAGES.DAT");
  }();
  return cleaned;
}

struct SignalCase {
  const char* name;
  int signal;
  bool wholeGroup;  // a break typed at the terminal; else kill PID
  bool atPackRun;   // else in the pass
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class Signal : public testing::TestWithParam<SignalCase> {};

TEST_P(Signal, StopsTheArchiverAndTheNextRunFinishes) {
  const SignalCase& c = GetParam();
  const std::string& cleaned = cleanedMessages();
  TempDir dir;
  writePacket(dir.file(PacketName), packet().members);
  dir.write("MSGSIEVE.CFG", packet().configuration);
  const std::string original = dir.read(PacketName);
  if (c.atPackRun) {
    // A replace run that lasts until it is stopped, and says who it is (the
    // name is there once the number is).
    dir.write("pkzip", "#!/bin/sh\necho $$ > PACK.TMP\nmv PACK.TMP PACK.PID\nexec sleep 60\n");
    fs::permissions(dir.file("pkzip"), fs::perms::owner_all);
  }
  RunSpec run = sieveRunWithStandIns(dir.path(), dir.path());
  run.killSignal = c.signal;
  run.killWholeGroup = c.wholeGroup;
  run.killAfterMicroseconds = 0;
  run.killWhen = [&dir, &c] { return dir.exists(c.atPackRun ? "PACK.PID" : "MESSAGES.NEW"); };
  RunResult first = testing_support::runProgram(run);

  EXPECT_EQ(first.exitCode, 128 + c.signal) << first.console << first.errors;
  EXPECT_TRUE(endsWith(first.errors, Interrupted)) << first.errors;
  EXPECT_EQ((first.console + first.errors).find("Return code"), std::string::npos) << first.errors;
  std::string log = dir.read("msgsieve.log");
  EXPECT_TRUE(endsWith(log, "\r\n")) << log.substr(log.size() > 200 ? log.size() - 200 : 0);
  ASSERT_TRUE(dir.exists("MSGSIEVE.JNL"));
  const std::string journal = dir.read("MSGSIEVE.JNL");
  EXPECT_NE(journal.find(c.atPackRun ? "\nstage backed-up\n" : "\nstage started\n"), std::string::npos) << journal;
  if (c.atPackRun) {
    // Stopped and waited for: it is gone, not left to run on.
    pid_t child = std::stoi(dir.read("PACK.PID"));
    bool running = kill(child, 0) == 0;
    if (running) kill(child, SIGKILL);
    EXPECT_FALSE(running) << "the pack run goes on after the program ended";
    fs::remove(dir.file("pkzip"));
    fs::remove(dir.file("PACK.PID"));
  }
  EXPECT_EQ(dir.read(PacketName), original);

  RunResult again = testing_support::runProgram(sieveRun(dir.path()));
  ASSERT_EQ(again.exitCode, 0) << again.console << again.errors;
  EXPECT_NE(again.console.find(c.atPackRun ? "Finishing an interrupted run: repacking from its work files\r\n"
                                           : "Finishing an interrupted run: starting again from the packet\r\n"),
            std::string::npos)
      << again.console;
  EXPECT_EQ(memberBytes(dir.file(PacketName), "MESSAGES.DAT"), cleaned);
  EXPECT_EQ(dir.read(BackupName), original);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"MSGSIEVE.CFG", BackupName, PacketName, "msgsieve.log"}));
}

INSTANTIATE_TEST_SUITE_P(Runs, Signal,
                         testing::Values(SignalCase{"TermInThePass", SIGTERM, false, false},
                                         SignalCase{"BreakInThePass", SIGINT, true, false},
                                         SignalCase{"TermAtThePackRun", SIGTERM, false, true},
                                         SignalCase{"BreakAtThePackRun", SIGINT, true, true},
                                         SignalCase{"HangUpAtThePackRun", SIGHUP, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace robustness
