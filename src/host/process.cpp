// Placeholder until the host layer lands.
#include "host/process.h"
#include "host/console.h"
namespace host {
std::string programPath(const char*) { abortRun("not built yet\r\n"); }
int runProgram(const std::string&, const std::vector<std::string>&) { abortRun("not built yet\r\n"); }
}
