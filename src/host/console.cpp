// Direct console output, the system-error report and the end of the process.
#include "host/console.h"

#include <fcntl.h>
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

#include "host/signals.h"

namespace host {
namespace {

constexpr std::size_t ConsoleBufferSize = 4096;
constexpr long FlushIntervalNs = 100'000'000;

// Handle 1 until startUp() makes the console its own duplicate, so that
// in-process tests see console text on standard output.
int ConsoleHandle = 1;
bool ConsoleIsTerminal = true;
std::array<char, ConsoleBufferSize> ConsoleBuffer;
std::size_t ConsoleUsed = 0;
timespec LastFlush = {0, 0};
bool EndByThrow = false;

long elapsedSinceFlushNs(const timespec& now) {
  return (now.tv_sec - LastFlush.tv_sec) * 1'000'000'000L + (now.tv_nsec - LastFlush.tv_nsec);
}

// Console output has nowhere to report a failure to, so a failed write is
// dropped rather than retried forever.
void writeAll(const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = ::write(ConsoleHandle, data, size);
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

void vconsolePrintf(const char* format, va_list arguments) {
  std::array<char, 512> text;
  va_list copy;
  va_copy(copy, arguments);
  int length = std::vsnprintf(text.data(), text.size(), format, copy);
  va_end(copy);
  if (length < 0) return;
  if (static_cast<std::size_t>(length) < text.size()) {
    consoleWrite(std::string_view(text.data(), static_cast<std::size_t>(length)));
    return;
  }
  std::string longText(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(longText.data(), longText.size(), format, arguments);
  consoleWrite(std::string_view(longText.data(), static_cast<std::size_t>(length)));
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
  ConsoleIsTerminal = isatty(ConsoleHandle) == 1;
  clock_gettime(CLOCK_MONOTONIC, &LastFlush);
  // Console text is not lost even if main returns instead of ending the run.
  std::atexit(consoleFlush);
}

void consoleWrite(std::string_view text) {
  if (text.size() > ConsoleBuffer.size() - ConsoleUsed) {
    consoleFlush();
    if (text.size() >= ConsoleBuffer.size()) {
      writeAll(text.data(), text.size());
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
  vconsolePrintf(format, arguments);
  va_end(arguments);
}

void consoleFlush() {
  writeAll(ConsoleBuffer.data(), ConsoleUsed);
  ConsoleUsed = 0;
  clock_gettime(CLOCK_MONOTONIC, &LastFlush);
}

void reportSystemError(const char* text) {
  int error = errno;
  consoleFlush();
  std::fprintf(stderr, "%s: %s\n", text, error != 0 ? std::strerror(error) : "Unknown error");
  std::fflush(stderr);
}

void endProcess(int code) {
  consoleFlush();
  if (EndByThrow) throw ProcessEnd{code};
  std::exit(code);
}

void abortRun(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  vconsolePrintf(format, arguments);
  va_end(arguments);
  endProcess(1);
}

void setEndByThrow(bool on) { EndByThrow = on; }

}  // namespace host
