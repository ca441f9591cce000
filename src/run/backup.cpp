// Placeholder until the backup lands.
#include "run/backup.h"
#include "host/console.h"
void backupPacket(const char*) { host::abortRun("not built yet\r\n"); }
int copyPacketFile(const char*, const char*) { host::abortRun("not built yet\r\n"); }
void reportCopyError(const char*, int) { host::abortRun("not built yet\r\n"); }
