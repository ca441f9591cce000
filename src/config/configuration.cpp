// Placeholder until the settings land.
#include "config/configuration.h"
#include "config/options.h"
#include "host/console.h"
RunOptions Options;
std::array<char, LineBufferSize> LineBuffer;
void readConfiguration(const char*) { host::abortRun("not built yet\r\n"); }
char* nextConfigLine(char*, int, host::TextFile&) { host::abortRun("not built yet\r\n"); }
bool splitSetting(host::TextFile&, char*&, char*&) { host::abortRun("not built yet\r\n"); }
void reportKeepList() { host::abortRun("not built yet\r\n"); }
