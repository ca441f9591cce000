// The run log: its modes, its frame, its line ends, and its flushing at the
// end of the process.
#include "config/runlog.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "config/options.h"
#include "host/clock.h"
#include "host/console.h"
#include "support/in_process.h"
#include "support/run_program.h"

namespace {

using testing_support::runInProcess;

// Drives the run log against real files in a temporary directory and compares the bytes left on
// disk with text built here. open() sets the options, calls openRunLog in this process and keeps
// the header text of the moments around the call. Log lines are then written, the file is read
// back, afterHeader() takes the header off and the rest is compared whole. Cases in which the run
// itself ends go through exitCodeOfChild(), so that a forked process ends and not the test
// program. The options and the open log outlast a single test, so the fixture resets the one
// before each test and closes the other after it.
const std::string Stars(79, '*');

// Puts a CR before every LF without looking at what precedes it, so the text passed in must have
// bare LF ends: "a\nb" gives "a\r\nb", but "a\r\n" would give "a\r\r\n".
std::string dosText(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

class RunLogTest : public ::testing::Test {
 protected:
  void SetUp() override { resetOptions(); }
  // Runs even when an ASSERT has cut the test short, and before the fixture's members go, so the
  // log is closed before its directory is removed.
  void TearDown() override { closeRunLog(); }

  // Opens the log as Log says and returns the header it may have written,
  // as the clock read just before or just after.
  testing_support::InProcessResult open(int mode, const std::string& logfile = "msgsieve.log") {
    Options.Log = mode;
    // std::string::copy writes no terminating null, so a name must not be shorter than the one
    // already there: "a.log" over "msgsieve.log" would read as "a.logeve.log". The names used here
    // have 12 or 13 characters.
    logfile.copy(Options.Logfile.data(), LogfileLength);
    before = formatLogHeader(host::localNow());
    auto result = runInProcess(openRunLog);
    after = formatLogHeader(host::localNow());
    return result;
  }

  // Checks that text begins with the header of the moment the log opened
  // and returns the rest.
  std::string afterHeader(const std::string& text) {
    // The clock may tick while the log is being opened, so the header may match either reading.
    for (const std::string& header : {dosText(before), dosText(after)})
      if (text.compare(0, header.size(), header) == 0) return text.substr(header.size());
    // Returns the whole text after the failure, so the caller's comparison also fails and shows
    // it.
    ADD_FAILURE() << "no header at the start of:\n" << text;
    return text;
  }

  // One short run's log lines after the header.
  void writeRun(const char* user) {
    // The precision of 25 is an upper limit and no width is given, so a short name such as "FIRST
    // RUN" is written without padding.
    logPrintf("**     User Name = %-.*s\n", 25, user);
    writeLogSeparator();
    logPrintf("\nFrom: %-.*s  To: %-.*s  %9ld bytes\n", 25, "SOMEONE                  ", 25,
              "ALL                      ", 256L);
    writeLogEnd();
  }

  // Must be kept in step with writeRun(). The %9ld there turns 256 into six spaces and three
  // digits.
  static std::string runLines(const char* user) {
    return dosText(std::string("**     User Name = ") + user + "\n**\n" + Stars +
                   "\n\nFrom: SOMEONE                    To: ALL                              256 bytes\n"
                   "\n*****     Normal End     *****\n\n");
  }

  // Runs the body in a child process, which ends through the host layer;
  // returns its exit code.
  int exitCodeOfChild(void (*body)()) {
    // The child opens the log itself, so the clock is read around its whole life instead of around
    // open().
    before = formatLogHeader(host::localNow());
    pid_t child = fork();
    if (child == 0) {
      try {
        body();
      } catch (...) {
      }
      // Reached only if the body returned or threw, and 99 tells that from the codes 0 and 1 the
      // tests expect. Without _exit the child would carry on with the parent's tests.
      _exit(99);
    }
    int status = 0;
    waitpid(child, &status, 0);
    after = formatLogHeader(host::localNow());
    // A death by signal is given as 128 plus its number, so SIGSEGV (11) becomes 139 and can't
    // pass for a normal exit.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string before, after;
  // Must stay declared before inDir, whose initializer uses its path. Destruction runs the other
  // way, so inDir goes first.
  testing_support::TempDir dir;
  testing_support::ChangeDirectory inDir{dir.path()};
};

TEST(RunLogHeader, ShowsFullYearAndTwoDigitFields) {
  EXPECT_EQ(formatLogHeader({1995, 3, 7, 8, 5, 4}),
            Stars + "\n**\n**     MSGSIEVE run on 1995/03/07 at 08:05:04\n**\n");
  EXPECT_EQ(formatLogHeader({2031, 12, 31, 23, 59, 58}),
            Stars + "\n**\n**     MSGSIEVE run on 2031/12/31 at 23:59:58\n**\n");
}

TEST_F(RunLogTest, OverwriteReplacesTheOldLog) {
  // The old log's name is in capitals while the option's is in small letters; the single entry
  // listed below shows that the existing file was reused.
  dir.write("MSGSIEVE.LOG", "an old run\r\n");
  ASSERT_EQ(open(LogOverwrite).exitCode, -1);
  ASSERT_TRUE(runLogOpen());
  writeRun("JOE USER                 ");
  closeRunLog();
  EXPECT_EQ(dir.list(), std::vector<std::string>{"MSGSIEVE.LOG"});
  EXPECT_EQ(afterHeader(dir.read("MSGSIEVE.LOG")), runLines("JOE USER                 "));
}

TEST_F(RunLogTest, AppendCreatesTheLogThenContinuesIt) {
  ASSERT_EQ(open(LogAppend).exitCode, -1);
  writeRun("FIRST RUN");
  closeRunLog();
  std::string firstRun = dir.read("msgsieve.log");
  EXPECT_EQ(afterHeader(firstRun), runLines("FIRST RUN"));

  ASSERT_EQ(open(LogAppend).exitCode, -1);
  writeRun("SECOND RUN");
  closeRunLog();
  std::string both = dir.read("msgsieve.log");
  // An ASSERT, because the substr calls below rely on the second log being at least as long as the
  // first.
  ASSERT_EQ(both.compare(0, firstRun.size(), firstRun), 0);
  // The new header's asterisks begin the line after the old end's blank line.
  EXPECT_EQ(both.substr(firstRun.size() - 4, 4 + 79), "\r\n\r\n" + Stars);
  EXPECT_EQ(afterHeader(both.substr(firstRun.size())), runLines("SECOND RUN"));
}

TEST_F(RunLogTest, LogNoneTouchesNoFile) {
  dir.write("msgsieve.log", "kept as it was");
  auto result = open(LogNone);
  EXPECT_EQ(result.exitCode, -1);
  EXPECT_EQ(result.console, "");
  EXPECT_FALSE(runLogOpen());
  // Logging with no log open must do nothing, so the program can call these functions without
  // asking first.
  writeRun("NOBODY");
  EXPECT_EQ(dir.list(), std::vector<std::string>{"msgsieve.log"});
  EXPECT_EQ(dir.read("msgsieve.log"), "kept as it was");
}

TEST_F(RunLogTest, LogfileInMissingDirectoryEndsTheRun) {
  for (int mode : {LogOverwrite, LogAppend}) {
    auto result = open(mode, "nodir/run.log");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.console, "Unable to create logfile (nodir/run.log) - aborted\r\n");
    EXPECT_FALSE(runLogOpen());
  }
  EXPECT_TRUE(dir.list().empty());
}

TEST_F(RunLogTest, LogfileNameIsResolvedWithoutRegardToCase) {
  std::filesystem::create_directory(dir.file("Logs"));
  // The backslash separates directories and "LOGS" finds the existing "Logs", while the new file
  // keeps the case it was given.
  ASSERT_EQ(open(LogOverwrite, "LOGS\\Run.Log").exitCode, -1);
  closeRunLog();
  EXPECT_TRUE(dir.exists("Logs/Run.Log"));
}

TEST_F(RunLogTest, LinesKeepEveryByteButLineEnds) {
  ASSERT_EQ(open(LogOverwrite).exitCode, -1);
  // The d is written \x64 because a plain d is a hex digit and would be taken into the \x81
  // escape. Output stops at the NUL after 10 bytes, though the precision allows 25.
  const char from[] = "R\x81\x64iger \xAF\xFF\0after the NUL";
  logPrintf("\nFrom: %-.*s|\n", 25, from);
  std::string discarded(600, 'x');
  logPrintf("Discard: %s\n", discarded.c_str());
  closeRunLog();
  EXPECT_EQ(afterHeader(dir.read("msgsieve.log")),
            "\r\nFrom: R\x81\x64iger \xAF\xFF|\r\nDiscard: " + discarded + "\r\n");
}

// Makes a log of roughly 99,000 bytes, more than a usual stdio buffer holds, so lines lost at the
// end of the process would show.
constexpr int ChildLines = 5000;

// Leaves the log open on purpose: whatever ends the process has to get the last lines to the file.
void writeChildLog() {
  Options.Log = LogOverwrite;
  openRunLog();
  writeLogSeparator();
  for (int i = 0; i < ChildLines; ++i) logPrintf("Discard: line %d\n", i);
}

std::string childLines() {
  std::string lines = dosText("**\n" + Stars + "\n");
  for (int i = 0; i < ChildLines; ++i) lines += "Discard: line " + std::to_string(i) + "\r\n";
  return lines;
}

// The lines that end the run on standard error close the log, each line
// ending with CR LF there, on a line of its own.
TEST_F(RunLogTest, AbortedRunLeavesEveryLineWrittenBeforeItAndWhyItEnded) {
  struct Case {
    const char* what;
    void (*body)();
    std::string logEnd;
  };
  const Case cases[] = {
      {"an abort", [] { host::abortRun("\r\nMESSAGES.DAT is empty - aborted\r\n"); },
       "\r\nMESSAGES.DAT is empty - aborted\r\n"},
      {"a system error, with LF", [] {
         // Set just before the call, since the expected text after the colon is the system's
         // message for ENOENT.
         errno = ENOENT;
         host::reportSystemError("Rename failed");
         host::endProcess(1);
       },
       "Rename failed: No such file or directory\r\n"},
      {"in the middle of a log line", [] {
         // Has no line end, so the log must supply one before the message. The message's own
         // leading CR LF then makes the blank line expected below.
         logWrite("Discard: cut sh");
         host::abortRun("\r\nI/O error - aborted\r\n");
       },
       "Discard: cut sh\r\n\r\nI/O error - aborted\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // exitCodeOfChild() takes a plain function pointer, so its lambda can't capture; a static
    // variable can be used without capture, and the fork copies its value to the child.
    static void (*body)() = nullptr;
    body = c.body;
    int code = exitCodeOfChild([] {
      writeChildLog();
      body();
    });
    EXPECT_EQ(code, 1);
    EXPECT_EQ(afterHeader(dir.read("msgsieve.log")), childLines() + c.logEnd);
  }
}

TEST_F(RunLogTest, CompleteRunEndsWithTheEndLine) {
  // Nothing closes the log here, so endProcess(0) must leave it complete and add nothing after the
  // end line.
  int code = exitCodeOfChild([] {
    writeChildLog();
    writeLogEnd();
    host::endProcess(0);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(afterHeader(dir.read("msgsieve.log")), childLines() + dosText("\n*****     Normal End     *****\n\n"));
}

}  // namespace
