// Placeholder until duplicate detection lands.
#include "filter/duplicates.h"
#include "host/console.h"
void setUpDuplicateTable() { host::abortRun("not built yet\r\n"); }
bool checkDuplicate(std::int32_t) { host::abortRun("not built yet\r\n"); }
bool compareMessages(std::int32_t, std::int32_t) { host::abortRun("not built yet\r\n"); }
void releaseDuplicateTable() { host::abortRun("not built yet\r\n"); }
