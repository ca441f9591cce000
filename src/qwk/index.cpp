// Placeholder until the index files land.
#include "qwk/index.h"
#include "host/console.h"
void openIndexFiles() { host::abortRun("not built yet\r\n"); }
void indexMessage(std::uint16_t, std::uint32_t, bool) { host::abortRun("not built yet\r\n"); }
void closeIndexFiles() { host::abortRun("not built yet\r\n"); }
std::uint32_t longToMbf(std::uint32_t) { host::abortRun("not built yet\r\n"); }
int testAndSetBit(unsigned char*, unsigned) { host::abortRun("not built yet\r\n"); }
