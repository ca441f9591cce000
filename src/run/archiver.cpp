// Placeholder until the archiver runs land.
#include "run/archiver.h"
#include "host/console.h"
void extractPacket(const char*) { host::abortRun("not built yet\r\n"); }
void stripPacket(const char*) { host::abortRun("not built yet\r\n"); }
void packPacket(const char*) { host::abortRun("not built yet\r\n"); }
void runArchiver(const char*, const std::vector<std::string>&, const char*, const char*) { host::abortRun("not built yet\r\n"); }
void deleteWorkFiles() { host::abortRun("not built yet\r\n"); }
