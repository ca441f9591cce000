// Placeholder until the message pass lands.
#include "filter/message_pass.h"
#include "host/console.h"
std::int32_t MessageCount = 0;
std::int32_t BodyByteCount = 0;
void resetMessagePass() { host::abortRun("not built yet\r\n"); }
void runMessagePass() { host::abortRun("not built yet\r\n"); }
