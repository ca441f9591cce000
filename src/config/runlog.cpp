// Placeholder until the run log lands.
#include "config/runlog.h"
#include "host/console.h"
void openRunLog() { host::abortRun("not built yet\r\n"); }
void writeLogSeparator() { host::abortRun("not built yet\r\n"); }
void writeLogEnd() { host::abortRun("not built yet\r\n"); }
bool runLogOpen() { host::abortRun("not built yet\r\n"); }
void logPrintf(const char*, ...) { host::abortRun("not built yet\r\n"); }
void closeRunLog() { host::abortRun("not built yet\r\n"); }
