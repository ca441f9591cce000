// Placeholder until the message file layout lands.
#include "qwk/message_layout.h"
#include "host/console.h"
std::int32_t readDecimalField(const unsigned char*, int) { host::abortRun("not built yet\r\n"); }
std::int32_t readBlockCount(const MessageHeader&) { host::abortRun("not built yet\r\n"); }
bool writeBlockCount(MessageHeader&, std::int32_t) { host::abortRun("not built yet\r\n"); }
std::uint16_t conferenceNumber(const MessageHeader&) { host::abortRun("not built yet\r\n"); }
bool namesEqual(const unsigned char*, const char*) { host::abortRun("not built yet\r\n"); }
bool namesEqual(const unsigned char*, const unsigned char*) { host::abortRun("not built yet\r\n"); }
