// The optional run log: a DOS text file open from openRunLog to the end of
// the process.
#pragma once
#include <string>
#include <string_view>

#include "host/clock.h"

// Opens the log named by Logfile as Log says and writes its header; does
// nothing with Log None. Ends the run when the file cannot be opened. From
// then on, what ends a run with an error on standard error is appended to
// the log too (on a line of its own, every line end CR LF), so that the
// log says how the run ended.
void openRunLog();
// Opens the log at the path whatever Log and Logfile say, appended to
// (created when missing), and writes its header: a dry run's log, which
// must not mix into the configured one. Ends the run when it cannot be
// opened.
void openRunLogAt(const char* path);
void writeLogSeparator();
void writeLogEnd();

// True while the log is open.
bool runLogOpen();

// Writes a formatted line (LF becomes CR LF) when the log is open.
void logPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes the text unformatted (LF becomes CR LF) when the log is open.
void logWrite(std::string_view text);

// Ends the line the log is in, if it is in one: a run stopped by a signal
// leaves a log of whole lines.
void endLogLine();

// For in-process tests: flushes and closes the log.
void closeRunLog();

// The header that openRunLog writes, for the given local time, with LF
// line ends.
std::string formatLogHeader(const host::LocalTime& now);
