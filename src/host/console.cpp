// Placeholder until the host layer lands.
#include "host/console.h"
#include <cstdio>
#include <cstdlib>
namespace host {
void startUp() {}
void consoleWrite(std::string_view text) { fwrite(text.data(), 1, text.size(), stdout); }
void consolePrintf(const char*, ...) {}
void consoleFlush() {}
void reportSystemError(const char*) {}
void endProcess(int code) { std::exit(code); }
void abortRun(const char*, ...) { std::exit(1); }
void setEndByThrow(bool) {}
}
