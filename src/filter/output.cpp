// Placeholder until the message pass lands.
#include "filter/output.h"
#include "filter/hash.h"
#include "host/console.h"
FILE* MessagesIn = nullptr;
FILE* MessagesOut = nullptr;
std::uint32_t MessageHash = 0;
void writeOut(const void*, std::size_t) { host::abortRun("not built yet\r\n"); }
void putOut(unsigned char) { host::abortRun("not built yet\r\n"); }
int seekIfMoved(FILE*, long, int) { host::abortRun("not built yet\r\n"); }
