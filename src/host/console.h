// Direct console output, the error stream, the system-error report and the
// one way a run ends.
#pragma once
#include <string>
#include <string_view>

namespace host {

// Called first thing in main: gives closed standard handles /dev/null,
// duplicates standard output for the console writer and standard error for
// the error writer, so their text keeps reaching the caller while handles 1
// and 2 are redirected to ZIP.LOG, notes whether that console is a
// terminal and which of the two streams are terminals whose locale's
// character set is UTF-8 (console and error text that is not well-formed
// UTF-8 is shown there converted from code page 437, the packet's and
// DOS's character set, each write as a whole; a pipe, a file and any other
// terminal get the bytes unchanged), ignores SIGPIPE, so a console whose reader has gone never ends
// a run, and catches SIGINT, SIGTERM and SIGHUP (host/signals.h).
// In-process tests do not call it: the console then writes to handle 1
// itself and counts as a terminal, and the error writer writes to handle 1
// as well, in the order of the writes, as one terminal shows both.
void startUp();

// Console writes go to the duplicate of standard output made by startUp(),
// bytes unchanged (but on a terminal, see startUp). They are buffered; the buffer is flushed at least every
// 100 ms of writing, before a child starts, before an error line and when
// the process ends.
void consoleWrite(std::string_view text);
void consolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void consoleFlush();

// Progress that only a watcher needs (the spinner): written as consoleWrite
// does when the console is a terminal, left out into a pipe or a file.
void consoleWriteProgress(std::string_view text);

// The lines that end a run with an error, on standard error, bytes
// unchanged (but on a terminal, see startUp). The console is flushed first, so that on one terminal the two
// streams keep their order. When the console's last line is unfinished (a
// progress line) and standard error is another file than standard output,
// the console line is ended with "\r\n" first, so that standard output on
// its own ends in a whole line; written to one file, the two streams hold
// the bytes in the order written, nothing added.
void errorWrite(std::string_view text);
void errorPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The system's description of errno ("Unknown error" without one).
const char* systemReason();

// "text: <strerror(errno)>\n" on standard error ("Unknown error" without
// one), as errorWrite writes.
void reportSystemError(const char* text);

// Ends the process with the code, flushing the console and every stream.
[[noreturn]] void endProcess(int code);

// Error message (errorPrintf), then the abort context's line when one is
// set, then endProcess(1): the program's one way to abort.
[[noreturn]] void abortRun(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The line abortRun writes after its message while it is set: where the
// failure lies (a configuration file and its line). Empty: none.
void setAbortContext(std::string line);

// Every text errorWrite writes is handed to copy as well, from now on
// (nullptr: no longer): the run log keeps what ended the run.
void copyErrorsTo(void (*copy)(std::string_view text));

// For in-process tests and fuzzing: endProcess throws ProcessEnd instead of
// exiting (streams are then left to the caller).
struct ProcessEnd {
  int code;
};
void setEndByThrow(bool on);

}  // namespace host
