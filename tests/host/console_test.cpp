#include "host/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "host/clock.h"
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

// In-process (no startUp) the error writer shares handle 1 with the
// console, in the order of the writes, as one terminal shows both.
TEST(Console, ReportsSystemErrorsAfterTheConsoleText) {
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
    auto result = runInProcess([&] {
      host::consoleWrite("Packing:\r\n");
      errno = c.error;
      host::reportSystemError("PKZIP execution failed");
    });
    EXPECT_EQ(result.console, std::string("Packing:\r\n") + c.expected);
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

// What a child made by fork wrote to its standard output and error (two
// pipes, or one for both) and how it ended.
struct ChildStreams {
  std::string output;
  std::string errors;
  int status = -1;
};

std::string readAll(int handle) {
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = read(handle, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  close(handle);
  return text;
}

template <typename Body>
ChildStreams runForkedWithStreams(bool onePipe, Body body) {
  int output[2], errors[2];
  if (pipe(output) != 0 || pipe(errors) != 0) return {};
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    dup2(output[1], 1);
    dup2(onePipe ? output[1] : errors[1], 2);
    for (int handle : {output[0], output[1], errors[0], errors[1]}) close(handle);
    host::startUp();
    body();
    _exit(0);
  }
  close(output[1]);
  close(errors[1]);
  ChildStreams streams;
  streams.output = readAll(output[0]);
  streams.errors = readAll(errors[0]);
  waitpid(child, &streams.status, 0);
  return streams;
}

// After startUp the lines that end a run go to standard error, bytes
// unchanged, also while handle 2 points elsewhere (as during an archiver
// run). A progress line left open on the console is ended on standard
// output when that is another file; on one file both hold the bytes in
// the order written, nothing added.
TEST(Console, ErrorsGoToStandardErrorAndAnOpenLineIsEndedOnItsOwnStream) {
  struct Case {
    const char* what;
    bool onePipe;
    std::string console;  // written before the error
    std::string error;
    std::string output;   // expected on standard output
    std::string errors;   // expected on standard error
  };
  const std::string invalid = " \r\n\nInvalid data in MESSAGES.DAT - aborted\r\n";
  const Case cases[] = {
      {"open line, two files", false, "Processing messages:   ", invalid, "Processing messages:   \r\n", invalid},
      {"open line, one file", true, "Processing messages:   ", invalid, "Processing messages:   " + invalid, ""},
      {"whole line, two files", false, "Extracting:\r\n", "\r\nPKUNZIP could not extract\r\n", "Extracting:\r\n",
       "\r\nPKUNZIP could not extract\r\n"},
      {"nothing before, two files", false, "", "Backup must be Y(es) or N(o)\r\n", "",
       "Backup must be Y(es) or N(o)\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChildStreams streams = runForkedWithStreams(c.onePipe, [&] {
      host::consoleWrite(c.console);
      std::FILE* elsewhere = std::tmpfile();
      dup2(fileno(elsewhere), 2);
      host::errorWrite(c.error);
    });
    EXPECT_EQ(streams.output, c.output);
    EXPECT_EQ(streams.errors, c.errors);
    EXPECT_TRUE(WIFEXITED(streams.status) && WEXITSTATUS(streams.status) == 0) << streams.status;
  }
}

// abortRun and the system-error report take the same way.
TEST(Console, AbortAndSystemErrorReachStandardError) {
  ChildStreams aborted = runForkedWithStreams(false, [] {
    host::consoleWrite("Processing packet:     MYBBS.QWK\r\n");
    host::abortRun("\r\nNo files found matching \"%s\" - aborted\r\n", "*.q*");
  });
  EXPECT_EQ(aborted.output, "Processing packet:     MYBBS.QWK\r\n");
  EXPECT_EQ(aborted.errors, "\r\nNo files found matching \"*.q*\" - aborted\r\n");
  EXPECT_TRUE(WIFEXITED(aborted.status) && WEXITSTATUS(aborted.status) == 1) << aborted.status;

  ChildStreams reported = runForkedWithStreams(false, [] {
    errno = ENOENT;
    host::reportSystemError("Rename failed");
  });
  EXPECT_EQ(reported.output, "");
  EXPECT_EQ(reported.errors, "Rename failed: No such file or directory\n");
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
