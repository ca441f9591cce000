// Direct console output, the error stream, the system-error report and the
// end of the process.
#include "host/console.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include "host/codepage.h"
#include "host/signals.h"

namespace host {
namespace {

constexpr std::size_t ConsoleBufferSize = 4096;
constexpr long FlushIntervalNs = 100'000'000;

// Handle 1 until startUp() makes the console and the error stream their own
// duplicates, so that in-process tests see both on standard output, in order.
int ConsoleHandle = 1;
int ErrorHandle = 1;
bool ConsoleIsTerminal = true;
// A terminal of a UTF-8 locale: text in code page 437 is shown converted.
bool ConsoleConverts = false;
bool ErrorsConvert = false;
// Where the lines that end a run are copied (the run log), and what
// follows an abort's message.
void (*ErrorCopy)(std::string_view) = nullptr;
std::string AbortContext;
// The console's last byte was not a line end: a progress line is open.
bool ConsoleLineOpen = false;
std::array<char, ConsoleBufferSize> ConsoleBuffer;
std::size_t ConsoleUsed = 0;
timespec LastFlush = {0, 0};
bool EndByThrow = false;

long elapsedSinceFlushNs(const timespec& now) {
  return (now.tv_sec - LastFlush.tv_sec) * 1'000'000'000L + (now.tv_nsec - LastFlush.tv_nsec);
}

// Console output has nowhere to report a failure to, so a failed write is
// dropped rather than retried forever.
void writeAll(int handle, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = ::write(handle, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

void openNullOn(int handle) {
  if (fcntl(handle, F_GETFD) != -1 || errno != EBADF) return;
  int opened = open("/dev/null", O_RDWR);
  if (opened < 0 || opened == handle) return;
  dup2(opened, handle);
  close(opened);
}

// Formats as printf does and hands the text to the writer.
void vprintTo(void (*writer)(std::string_view), const char* format, va_list arguments) {
  std::array<char, 512> text;
  va_list copy;
  va_copy(copy, arguments);
  int length = std::vsnprintf(text.data(), text.size(), format, copy);
  va_end(copy);
  if (length < 0) return;
  if (static_cast<std::size_t>(length) < text.size()) {
    writer(std::string_view(text.data(), static_cast<std::size_t>(length)));
    return;
  }
  std::string longText(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(longText.data(), longText.size(), format, arguments);
  writer(std::string_view(longText.data(), static_cast<std::size_t>(length)));
}

bool sameFile(int a, int b) {
  struct stat first, second;
  if (fstat(a, &first) != 0 || fstat(b, &second) != 0) return a == b;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace

void startUp() {
  for (int handle = 0; handle <= 2; ++handle) openNullOn(handle);
  // A reader that goes away (msgsieve | head) must not end a run midway:
  // the failed console writes are dropped and the run completes.
  std::signal(SIGPIPE, SIG_IGN);
  catchInterrupts();
  int console = fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (console >= 0) ConsoleHandle = console;
  int errors = fcntl(2, F_DUPFD_CLOEXEC, 3);
  ErrorHandle = errors >= 0 ? errors : 2;
  ConsoleIsTerminal = isatty(ConsoleHandle) == 1;
  bool errorsOnTerminal = isatty(ErrorHandle) == 1;
  if ((ConsoleIsTerminal || errorsOnTerminal) && environmentLocaleIsUtf8()) {
    ConsoleConverts = ConsoleIsTerminal;
    ErrorsConvert = errorsOnTerminal;
  }
  clock_gettime(CLOCK_MONOTONIC, &LastFlush);
  // Console text is not lost even if main returns instead of ending the run.
  std::atexit(consoleFlush);
}

void consoleWrite(std::string_view text) {
  if (text.empty()) return;
  std::string shown;
  // A terminal of a UTF-8 locale is shown text that is UTF-8 already (a
  // host path, a configuration line typed in UTF-8) as it is, other text
  // (a Keep entry, a line of a DOS configuration file) read as code page 437.
  if (ConsoleConverts && beyondAscii(text)) {
    shown = asUtf8(text);
    text = shown;
  }
  ConsoleLineOpen = text.back() != '\n';
  if (text.size() > ConsoleBuffer.size() - ConsoleUsed) {
    consoleFlush();
    if (text.size() >= ConsoleBuffer.size()) {
      writeAll(ConsoleHandle, text.data(), text.size());
      return;
    }
  }
  std::memcpy(ConsoleBuffer.data() + ConsoleUsed, text.data(), text.size());
  ConsoleUsed += text.size();
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (ConsoleUsed == ConsoleBuffer.size() || elapsedSinceFlushNs(now) >= FlushIntervalNs) consoleFlush();
}

void consoleWriteProgress(std::string_view text) {
  if (ConsoleIsTerminal) consoleWrite(text);
}

void consolePrintf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  vprintTo(consoleWrite, format, arguments);
  va_end(arguments);
}

void consoleFlush() {
  writeAll(ConsoleHandle, ConsoleBuffer.data(), ConsoleUsed);
  ConsoleUsed = 0;
  clock_gettime(CLOCK_MONOTONIC, &LastFlush);
}

void errorWrite(std::string_view text) {
  if (ConsoleLineOpen && ErrorHandle != ConsoleHandle && !sameFile(ErrorHandle, ConsoleHandle))
    consoleWrite("\r\n");
  consoleFlush();
  if (ErrorsConvert && beyondAscii(text)) {
    std::string shown = asUtf8(text);
    writeAll(ErrorHandle, shown.data(), shown.size());
  } else {
    writeAll(ErrorHandle, text.data(), text.size());
  }
  if (ErrorCopy) ErrorCopy(text);
}

void errorPrintf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  vprintTo(errorWrite, format, arguments);
  va_end(arguments);
}

const char* systemReason() { return errno != 0 ? std::strerror(errno) : "Unknown error"; }

void reportSystemError(const char* text) {
  const char* reason = systemReason();
  errorPrintf("%s: %s\n", text, reason);
}

void endProcess(int code) {
  consoleFlush();
  if (EndByThrow) throw ProcessEnd{code};
  std::exit(code);
}

void abortRun(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  vprintTo(errorWrite, format, arguments);
  va_end(arguments);
  if (!AbortContext.empty()) errorWrite(AbortContext);
  endProcess(1);
}

void setAbortContext(std::string line) { AbortContext = std::move(line); }

void copyErrorsTo(void (*copy)(std::string_view text)) { ErrorCopy = copy; }

void setEndByThrow(bool on) { EndByThrow = on; }

}  // namespace host
