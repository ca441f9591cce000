#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "host/clock.h"
#include "host/console.h"
#include "support/in_process.h"

namespace {

using testing_support::runInProcess;

TEST(Console, WritesBytesUnchangedToStandardOutput) {
  testing::internal::CaptureStdout();
  host::consoleWrite("MSGSIEVE V1.10\r\n\n");
  host::consolePrintf("%u message(s)%s\r\n", 7u, " had internet headers");
  host::consoleWrite(std::string(10000, 'x'));  // longer than the buffer
  host::consolePrintf("%s|", std::string(2000, 'y').c_str());
  host::consoleFlush();
  std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(console, "MSGSIEVE V1.10\r\n\n7 message(s) had internet headers\r\n" + std::string(10000, 'x') +
                         std::string(2000, 'y') + "|");
}

TEST(Console, AbortRunPrintsAndEndsWithCodeOne) {
  auto result = runInProcess([] { host::abortRun("\r\nUnable to open %s - aborted\r\n", "MESSAGES.DAT"); });
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.console, "\r\nUnable to open MESSAGES.DAT - aborted\r\n");
}

TEST(Console, EndProcessThrowsWhenAskedAndFlushesFirst) {
  auto result = runInProcess([] {
    host::consoleWrite("\r\nDone!\r\n");
    host::endProcess(0);
  });
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.console, "\r\nDone!\r\n");
  EXPECT_EQ(runInProcess([] {}).exitCode, -1);
}

TEST(Console, EndProcessExitsWithTheCode) {
  EXPECT_EXIT(
      {
        host::consoleWrite("bye");
        host::endProcess(3);
      },
      testing::ExitedWithCode(3), "");
  EXPECT_EXIT(host::abortRun("%s", "stop\r\n"), testing::ExitedWithCode(1), "");
}

TEST(Console, ReportsSystemErrorsOnStandardError) {
  struct Case {
    int error;
    const char* expected;
  };
  const Case cases[] = {
      {ENOENT, "PKZIP execution failed: No such file or directory\n"},
      {EACCES, "PKZIP execution failed: Permission denied\n"},
      {0, "PKZIP execution failed: Unknown error\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    host::consoleWrite("\r\n");
    errno = c.error;
    host::reportSystemError("PKZIP execution failed");
    std::string errors = testing::internal::GetCapturedStderr();
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(errors, c.expected);
    EXPECT_EQ(console, "\r\n");  // flushed before the report
  }
}

// What a child made by fork wrote to the pipe and how it ended.
struct ChildOutput {
  std::string pipeText;
  int status = -1;
};

template <typename Body>
ChildOutput runForked(Body body) {
  int pipeHandles[2];
  if (pipe(pipeHandles) != 0) return {};
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    close(pipeHandles[0]);
    _exit(body(pipeHandles[1]));
  }
  close(pipeHandles[1]);
  ChildOutput output;
  char buffer[256];
  ssize_t got;
  while ((got = read(pipeHandles[0], buffer, sizeof buffer)) > 0) output.pipeText.append(buffer, got);
  close(pipeHandles[0]);
  waitpid(child, &output.status, 0);
  return output;
}

// Console text keeps reaching the caller's standard output after handle 1
// is pointed at another file, as it is while an archiver runs.
TEST(Console, StartUpKeepsConsoleOnTheOriginalOutput) {
  ChildOutput output = runForked([](int pipeHandle) {
    dup2(pipeHandle, 1);
    close(pipeHandle);
    host::startUp();
    std::FILE* elsewhere = std::tmpfile();
    dup2(fileno(elsewhere), 1);
    host::consoleWrite("still on console\r\n");
    host::consoleFlush();
    if (write(1, "log", 3) != 3) return 2;
    char logText[4] = {};
    if (pread(fileno(elsewhere), logText, 3, 0) != 3 || std::string(logText) != "log") return 3;
    return 0;
  });
  EXPECT_EQ(output.pipeText, "still on console\r\n");
  EXPECT_TRUE(WIFEXITED(output.status) && WEXITSTATUS(output.status) == 0) << output.status;
}

// Without standard handles no file the program opens may take their numbers.
TEST(Console, StartUpGivesClosedStandardHandlesTheNullDevice) {
  ChildOutput output = runForked([](int pipeHandle) {
    int report = fcntl(pipeHandle, F_DUPFD, 10);
    close(pipeHandle);
    close(0);
    close(1);
    close(2);
    host::startUp();
    char text[64];
    for (int handle = 0; handle <= 2; ++handle) {
      struct stat status, null;
      bool onNull = fstat(handle, &status) == 0 && stat("/dev/null", &null) == 0 && status.st_rdev == null.st_rdev;
      int length = std::snprintf(text, sizeof text, "%d:%s ", handle, onNull ? "null" : "other");
      if (write(report, text, length) != length) return 2;
    }
    host::consoleWrite("to the void");
    host::consoleFlush();
    return 0;
  });
  EXPECT_EQ(output.pipeText, "0:null 1:null 2:null ");
  EXPECT_TRUE(WIFEXITED(output.status) && WEXITSTATUS(output.status) == 0) << output.status;
}

TEST(Clock, GivesAPlausibleLocalTime) {
  host::LocalTime now = host::localNow();
  EXPECT_GE(now.year, 2020);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_GE(now.day, 1);
  EXPECT_LE(now.day, 31);
  EXPECT_LE(now.hour, 23);
  EXPECT_LE(now.minute, 59);
  EXPECT_LE(now.second, 60);
}

}  // namespace
