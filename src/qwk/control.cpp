// Placeholder until the control file reader lands.
#include "qwk/control.h"
#include "host/console.h"
NameField UserName;
void readUserName() { host::abortRun("not built yet\r\n"); }
void readConferenceTable() { host::abortRun("not built yet\r\n"); }
const char* findConferenceName(std::uint16_t) { host::abortRun("not built yet\r\n"); }
void releaseConferenceTable() { host::abortRun("not built yet\r\n"); }
