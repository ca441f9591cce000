// The optional run log: a DOS text file open from openRunLog to the end of
// the process.
#include "config/runlog.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

#include "config/options.h"
#include "host/console.h"
#include "host/textfile.h"

namespace {

constexpr std::string_view StarLine =
    "*******************************************************************************";
static_assert(StarLine.size() == 79);

constexpr char HeaderFormat[] = "\n**\n**     MSGSIEVE run on %2.2d/%2.2d/%2.2d at %2.2d:%2.2d:%2.2d\n**\n";
constexpr std::string_view SeparatorStart = "**\n";
constexpr std::string_view EndLine = "\n*****     Normal End     *****\n\n";
constexpr char CannotCreate[] = "Unable to create logfile (%s) - aborted\r\n";

// Static, so that the end of the process flushes and closes it on every
// path, an abort included.
host::TextFile RunLog;
// The last text written ended inside a line.
bool MidLine = false;

// All log text passes through here, which keeps MidLine in step with the file. Empty text returns
// early: it has no last character to look at and leaves the state as it was.
void put(std::string_view text) {
  if (text.empty()) return;
  RunLog.write(text);
  MidLine = text.back() != '\n';
}

}  // namespace

std::string formatLogHeader(const host::LocalTime& now) {
  std::array<char, 128> line;
  // The fixed text takes 39 characters and six numbers of at most 11 each add 66: these 105 fit in
  // the buffer, so length is the true count.
  int length = std::snprintf(line.data(), line.size(), HeaderFormat, now.year, now.month, now.day, now.hour,
                             now.minute, now.second);
  return std::string(StarLine) + std::string(line.data(), static_cast<std::size_t>(length));
}

namespace {

// The lines that end the run, as standard error shows them, close the log:
// whoever reads it later (a run from cron) learns how the run ended. Each
// line ends with CR LF there, as every line of the log.
void copyError(std::string_view text) {
  if (!runLogOpen()) return;
  endLogLine();
  std::string lines;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lines += text[i];
  put(lines);
}

void openLog(const char* path, const char* mode) {
  if (!RunLog.open(path, mode)) host::abortRun(CannotCreate, path);
  MidLine = false;
  put(formatLogHeader(host::localNow()));
  host::copyErrorsTo(copyError);
}

}  // namespace

void openRunLog() {
  if (Options.Log == LogNone) return;
  openLog(Options.Logfile.data(), Options.Log == LogOverwrite ? "w" : "a");
}

void openRunLogAt(const char* path) { openLog(path, "a"); }

void writeLogSeparator() {
  if (!runLogOpen()) return;
  put(SeparatorStart);
  put(StarLine);
  put("\n");
}

void writeLogEnd() {
  if (runLogOpen()) put(EndLine);
}

void endLogLine() {
  // The line end goes through put, which clears MidLine, so a second call adds no blank line.
  if (runLogOpen() && MidLine) put("\n");
}

bool runLogOpen() { return RunLog.isOpen(); }

void logWrite(std::string_view text) {
  if (runLogOpen()) put(text);
}

void logPrintf(const char* format, ...) {
  if (!runLogOpen()) return;
  std::array<char, 512> line;
  va_list arguments;
  va_start(arguments, format);
  // vsnprintf uses up its argument list, so formatting a long line again needs a copy.
  va_list again;
  va_copy(again, arguments);
  int length = std::vsnprintf(line.data(), line.size(), format, arguments);
  va_end(arguments);
  // length leaves out the terminator: 511 characters fit, 512 take the long path, and a negative
  // result (a formatting error) writes nothing.
  if (length >= 0 && static_cast<std::size_t>(length) < line.size()) {
    put(std::string_view(line.data(), static_cast<std::size_t>(length)));
  } else if (length >= 0) {
    // The extra byte is for the terminator that vsnprintf writes; it is popped again so that no
    // NUL reaches the log.
    std::string longLine(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(longLine.data(), longLine.size(), format, again);
    longLine.pop_back();
    put(longLine);
  }
  va_end(again);
}

void closeRunLog() {
  host::copyErrorsTo(nullptr);
  if (runLogOpen()) RunLog.close();
}
