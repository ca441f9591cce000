#include "host/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/console.h"
#include "host/files.h"
#include "host/signals.h"
#include "support/in_process.h"
#include "support/run_program.h"

namespace {

using testing_support::ChangeDirectory;
using testing_support::TempDir;

// Sets PATH for the object's lifetime.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value) {
    // The old value is copied before setenv, which may invalidate the pointer from getenv. An
    // empty previous_ means that PATH was not set at all, which differs from an empty PATH, and
    // the destructor then removes the variable.
    if (const char* old = std::getenv("PATH")) previous_ = old;
    setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() {
    if (previous_)
      setenv("PATH", previous_->c_str(), 1);
    else
      unsetenv("PATH");
  }

 private:
  std::optional<std::string> previous_;
};

// Children must be able to die of SIGINT even when the test runner ignores it.
class DefaultInterrupt {
 public:
  // std::signal returns the disposition it replaces, which the destructor puts back.
  DefaultInterrupt() { previous_ = std::signal(SIGINT, SIG_DFL); }
  ~DefaultInterrupt() { std::signal(SIGINT, previous_); }

 private:
  void (*previous_)(int);
};

// The mode is set by a separate chmod, so it does not depend on the umask; passing 0644 gives a
// file that can be found but not executed.
void writeScript(const TempDir& dir, const std::string& name, const std::string& body, mode_t mode = 0755) {
  dir.write(name, "#!/bin/sh\n" + body + "\n");
  chmod(dir.file(name).c_str(), mode);
}

// The error is meaningful only with a result of -1 and is 0 otherwise.
struct Outcome {
  int result;
  int error;
};

Outcome run(const std::string& name, const std::vector<std::string>& arguments = {}) {
  // Cleared so that an error left by an earlier call cannot pass for one of runProgram's.
  errno = 0;
  int result = host::runProgram(name, arguments);
  return {result, result == -1 ? errno : 0};
}

// A program in the current directory is the user's file: it is run only
// where PATH names the directory (".", or an empty entry, as the shell
// takes it).
TEST(RunProgram, SearchesPathInOrderAndTheCurrentDirectoryOnlyWherePathNamesIt) {
  TempDir work, first, second;
  writeScript(work, "tool", "exit 20");
  writeScript(second, "tool", "exit 22");
  ChangeDirectory cwd(work.path());
  struct Case {
    std::string path;
    int result;
  };
  const Case cases[] = {
      {first.path() + ":" + second.path(), 22},
      {second.path() + ":.", 22},
      {".:" + second.path(), 20},
      {":" + second.path(), 20},
      {first.path(), -1},
  };
  for (const Case& c : cases) {
    ScopedPath path(c.path);
    EXPECT_EQ(run("tool").result, c.result) << c.path;
  }
  writeScript(first, "TOOL", "exit 21");
  host::forgetListings();  // the resolver has read the directory without it
  ScopedPath path(first.path() + ":" + second.path());
  EXPECT_EQ(run("tool").result, 21);
}

// MSGSIEVE_LIBEXEC names the directory looked in before all others; an
// empty one is none (not the current directory).
TEST(RunProgram, LooksInTheHelpersDirectoryTheEnvironmentNamesFirst) {
  TempDir work, helpers, bin;
  writeScript(work, "tool", "exit 20");
  writeScript(bin, "tool", "exit 22");
  ChangeDirectory cwd(work.path());
  ScopedPath path(bin.path());
  {
    testing_support::SetEnvironment libexec("MSGSIEVE_LIBEXEC", helpers.path());
    EXPECT_EQ(run("tool").result, 22);
    writeScript(helpers, "tool", "exit 23");
    EXPECT_EQ(run("tool").result, 23);
  }
  testing_support::SetEnvironment empty("MSGSIEVE_LIBEXEC", "");
  EXPECT_EQ(run("tool").result, 22);
}

// DOS program files are looked for only where they can be run.
TEST(RunProgram, TriesComAndExeOnlyWhereDosProgramFilesCanBe) {
  TempDir work;
  ChangeDirectory cwd(work.path());
  ScopedPath path("");
  writeScript(work, "pkzip.exe", "exit 3");
  writeScript(work, "PKZIP.COM", "exit 2");
#if defined(__CYGWIN__) || defined(_WIN32)
  EXPECT_EQ(run("pkzip").result, 2);
#else
  Outcome none = run("pkzip");
  EXPECT_EQ(none.result, -1);
  EXPECT_EQ(none.error, ENOENT);
#endif
  writeScript(work, "PKZIP", "exit 1");
  host::forgetListings();
  EXPECT_EQ(run("pkzip").result, 1);
}

// What cannot be run is passed over: a directory of the name, a file
// without the permission to execute it.
TEST(RunProgram, PassesOverWhatCannotBeRun) {
  TempDir work, unexecutable, bin;
  mkdir(work.file("tool").c_str(), 0777);
  writeScript(unexecutable, "tool", "exit 8", 0644);
  writeScript(bin, "tool", "exit 9");
  ScopedPath path(":" + unexecutable.path() + ":" + bin.path());
  ChangeDirectory cwd(work.path());
  EXPECT_EQ(run("tool").result, 9);
}

// A run that stands for another directory (a dry run in its scratch
// directory) takes PATH's relative entries from there.
TEST(RunProgram, RelativePathEntriesAreTakenFromTheDirectoryTheRunStandsFor) {
  TempDir work, scratch;
  mkdir(work.file("bin").c_str(), 0777);
  writeScript(work, "bin/tool", "exit 5");
  writeScript(scratch, "tool", "exit 6");
  ChangeDirectory cwd(scratch.path());
  ScopedPath path("bin:");
  host::standForDirectory(work.path());
  Outcome stoodFor = run("tool");
  host::standForDirectory("");
  EXPECT_EQ(stoodFor.result, 5);
  EXPECT_EQ(run("tool").result, 6);
}

TEST(RunProgram, AcceptsDosStylePath) {
  TempDir work, bin;
  writeScript(bin, "PKUNZIP", "exit 4");
  ChangeDirectory cwd(work.path());
  for (const std::string& value : {"C:\\NOWHERE;C:" + bin.path(), "\\nowhere;;" + bin.path() + ";"}) {
    ScopedPath path(value);
    EXPECT_EQ(run("pkunzip").result, 4) << value;
  }
}

TEST(RunProgram, RunsAProgramNamedWithItsDirectory) {
  TempDir work;
  mkdir(work.file("Tools").c_str(), 0777);
  writeScript(work, "Tools/MAKE", "exit 6");
  ChangeDirectory cwd(work.path());
  ScopedPath path("");
  EXPECT_EQ(run("tools\\make").result, 6);
  EXPECT_EQ(run(work.path() + "/TOOLS/make").result, 6);
}

TEST(RunProgram, PassesExitCodesThrough) {
  TempDir work;
  ChangeDirectory cwd(work.path());
  ScopedPath path("");
  // 255 is the highest exit code and must not be confused with -1, the result for a program that
  // did not start.
  for (int code : {0, 1, 12, 255}) {
    writeScript(work, "tool", "exit " + std::to_string(code));
    EXPECT_EQ(run("tool").result, code);
  }
}

TEST(RunProgram, ReportsSignalsInTheHighByte) {
  DefaultInterrupt interrupt;
  TempDir work;
  ChangeDirectory cwd(work.path());
  ScopedPath path("");
  struct Case {
    const char* signal;
    int result;
  };
  // An interrupt gives 0x100 and other deadly signals 0x200, both above the largest exit code of
  // 255. The script's "exit 5" is reached only if the signal did not end it.
  const Case cases[] = {{"INT", 0x100}, {"TERM", 0x200}, {"KILL", 0x200}};
  for (const Case& c : cases) {
    writeScript(work, "tool", std::string("kill -") + c.signal + " $$\nexit 5");
    EXPECT_EQ(run("tool").result, c.result) << c.signal;
  }
}

TEST(RunProgram, FailsWhenNotFoundOrNotStartable) {
  TempDir work, bin;
  ChangeDirectory cwd(work.path());
  ScopedPath path(bin.path());
  Outcome missing = run("pkzip");
  EXPECT_EQ(missing.result, -1);
  EXPECT_EQ(missing.error, ENOENT);
  // The file is now found but lacks execute permission, so the error changes from ENOENT to
  // EACCES.
  writeScript(bin, "pkzip", "exit 0", 0644);
  Outcome notExecutable = run("pkzip");
  EXPECT_EQ(notExecutable.result, -1);
  EXPECT_EQ(notExecutable.error, EACCES);
}

// The DOS limit of 126 characters does not hold here: a command line is
// refused only where exec would refuse it.
TEST(RunProgram, TakesCommandLinesUpToWhatExecAccepts) {
  TempDir work;
  ChangeDirectory cwd(work.path());
  ScopedPath path("");
  writeScript(work, "tool", "exit 0");
  const auto limit = static_cast<std::size_t>(sysconf(_SC_ARG_MAX));
  struct Case {
    std::vector<std::string> arguments;
    int result;
  };
  // The last case has no long argument but too many short ones: each takes 9 bytes with its NUL
  // and, on a 64-bit system, 8 for its pointer, so limit / 16 of them need 17/16 of the limit.
  const std::vector<Case> cases = {
      {{std::string(126, 'x')}, 0},
      {{std::string(4000, 'a'), std::string(4000, 'b')}, 0},
      {{std::string(limit, 'x')}, -1},
      {std::vector<std::string>(limit / 16, std::string(8, 'y')), -1},
  };
  for (const Case& c : cases) {
    Outcome outcome = run("tool", c.arguments);
    EXPECT_EQ(outcome.result, c.result) << c.arguments.size() << " x " << c.arguments.front().size();
    if (c.result == -1) {
      EXPECT_EQ(outcome.error, E2BIG);
    }
  }
}

// No shell sees the arguments: each arrives as it was given, and argument 0
// is the name as given.
TEST(RunProgram, PassesArgumentsUntouched) {
  TempDir work;
  ChangeDirectory cwd(work.path());
  ScopedPath path("");
  std::filesystem::copy_file(std::filesystem::canonical("/bin/sh"), work.file("SHELL"));
  chmod(work.file("SHELL").c_str(), 0755);
  const std::string script = "printf '%s|' \"$0\" \"$@\" > args.txt";
  EXPECT_EQ(run("shell", {"-c", script, "a b", "$(false)", "*.q*", ";", "'"}).result, 0);
  EXPECT_EQ(work.read("args.txt"), "a b|$(false)|*.q*|;|'|");
  EXPECT_EQ(run("shell", {"-c", "printf '%s' \"$0\" > name.txt"}).result, 0);
  EXPECT_EQ(work.read("name.txt"), "shell");
}

TEST(RunProgram, FlushesTheConsoleBeforeTheChildWrites) {
  TempDir work;
  ChangeDirectory cwd(work.path());
  ScopedPath path("");
  writeScript(work, "tool", "printf child");
  testing::internal::CaptureStdout();
  // Were this text still buffered when the child wrote to the same output, the capture would read
  // "childparent ".
  host::consoleWrite("parent ");
  int result = host::runProgram("tool", {});
  host::consoleFlush();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "parent child");
  EXPECT_EQ(result, 0);
}

TEST(ProgramPath, IsTheAbsoluteExecutableAsADosProgramFile) {
  std::string path = host::programPath("host_tests");
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path[0], '/');
  EXPECT_TRUE(path.ends_with("/host_tests.EXE")) << path;
}

}  // namespace

// A break typed at the keyboard reaches the whole foreground group: the
// child is broken off, the waiting program lives on to report it.
TEST(RunProgram, OutlivesABreakSentToItsWholeGroup) {
  DefaultInterrupt interrupt;
  TempDir work;
  writeScript(work, "tool", "kill -INT 0\nsleep 1\nexit 5");
  pid_t runner = fork();
  ASSERT_GE(runner, 0);
  if (runner == 0) {
    // "kill -INT 0" signals each process in the sender's group. The runner needs a group of its
    // own, or the test process would be hit as well.
    setpgid(0, 0);
    if (chdir(work.path().c_str()) != 0) _exit(90);
    setenv("PATH", "", 1);
    int result = host::runProgram("tool", {});
    // _exit leaves without running exit handlers or flushing buffers copied from the test process
    // by fork. The codes tell the failures apart: 90 for the directory, 91 for a wrong result.
    _exit(result == 0x100 ? 0 : 91);
  }
  int status = 0;
  ASSERT_EQ(waitpid(runner, &status, 0), runner);
  ASSERT_TRUE(WIFEXITED(status)) << "the runner died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A signal the program catches while a child runs: the child is stopped
// and waited for, not left to run on, and the program finds the signal.
TEST(RunProgram, StopsTheChildForASignalTheProgramCatches) {
  TempDir work;
  writeScript(work, "tool", "echo $$ > child.pid\nexec sleep 30");
  pid_t runner = fork();
  ASSERT_GE(runner, 0);
  if (runner == 0) {
    if (chdir(work.path().c_str()) != 0) _exit(90);
    setenv("PATH", ".:/usr/bin:/bin", 1);
    std::signal(SIGTERM, SIG_DFL);
    host::catchInterrupts();
    host::runProgram("tool", {});
    if (host::CaughtSignal != SIGTERM) _exit(91);
    FILE* pid = std::fopen("child.pid", "r");
    int child = 0;
    if (!pid || std::fscanf(pid, "%d", &child) != 1) _exit(92);
    _exit(kill(child, 0) != 0 && errno == ESRCH ? 0 : 93);
  }
  while (!std::filesystem::exists(work.file("child.pid"))) usleep(1000);
  usleep(20000);
  kill(runner, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(runner, &status, 0), runner);
  ASSERT_TRUE(WIFEXITED(status)) << "the runner died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}


// A child starts with every signal at its usual disposition but those the
// program's caller had ignored: what the program ignores (SIGPIPE), what
// the wait ignores (SIGQUIT, SIGINT) and what it catches (SIGTERM) are
// the child's to have, a SIGHUP or SIGUSR1 ignored by the caller (nohup)
// stays ignored.
TEST(RunProgram, ChildKeepsOnlyTheCallersIgnoredSignals) {
  TempDir work;
  writeScript(work, "tool", "grep SigIgn /proc/$$/status > ignored");
  pid_t runner = fork();
  ASSERT_GE(runner, 0);
  if (runner == 0) {
    if (chdir(work.path().c_str()) != 0) _exit(90);
    setenv("PATH", ".:/usr/bin:/bin", 1);
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGUSR1, SIG_IGN);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGPIPE, SIG_IGN);
    host::catchInterrupts();
    _exit(host::runProgram("tool", {}) == 0 ? 0 : 91);
  }
  int status = 0;
  ASSERT_EQ(waitpid(runner, &status, 0), runner);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::string line = work.read("ignored");
  ASSERT_EQ(line.rfind("SigIgn:", 0), 0u) << line;
  // The C library's own signals (32 and up) are its business.
  unsigned long long mask = std::stoull(line.substr(line.find_first_not_of(" \t", 7)), nullptr, 16) & 0x7fffffffu;
  EXPECT_EQ(mask, (1ull << (SIGHUP - 1)) | (1ull << (SIGUSR1 - 1))) << line;
}
