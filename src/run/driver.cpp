// Placeholder until the run driver lands.
#include "run/driver.h"
#include "host/console.h"
std::array<char, PacketPathLength + 1> PacketPath;
int runMsgsieve(int, char**) { host::abortRun("not built yet\r\n"); }
