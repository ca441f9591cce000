// Placeholder until header stripping lands.
#include "filter/header_strip.h"
#include "host/console.h"
std::uint32_t HeaderMessageCount = 0;
std::array<std::array<char, HeaderSlotSize>, MaxKeepEntries> HeaderSlots;
void emptyHeaderSlots() { host::abortRun("not built yet\r\n"); }
bool detectInternetHeaders(std::int32_t, std::int32_t) { host::abortRun("not built yet\r\n"); }
bool noteHeadersFound(const MessageHeader&) { host::abortRun("not built yet\r\n"); }
std::int32_t stripInternetHeaders(std::int32_t, std::int32_t) { host::abortRun("not built yet\r\n"); }
unsigned looksLikeAddress(const char*, bool) { host::abortRun("not built yet\r\n"); }
void flushKeptHeaders() { host::abortRun("not built yet\r\n"); }
